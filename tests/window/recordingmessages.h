#pragma once

#include "app/messageseam.h"

#include <QList>
#include <QString>

#include <functional>

// Records every message box instead of blocking; a test may run code while
// a box is "open" to see what reaches the handlers meanwhile.
class RecordingMessages : public MessageSeam
{
public:
    struct Box
    {
        QString text;
        MessageIcon icon;
        QString title;
    };

    QList<Box> boxes;
    std::function<void()> whileOpen;

    QStringList texts() const
    {
        QStringList out;
        for (const Box &b : boxes)
            out << b.text;
        return out;
    }
    void clear() { boxes.clear(); }

protected:
    void present(const QString &text, MessageIcon icon, const QString &title) override
    {
        boxes.append({text, icon, title});
        if (whileOpen)
            whileOpen();
    }
};
