#pragma once

#include <QString>

enum class MessageIcon
{
    None,
    Exclamation
};

// Every message box goes through here, so tests record instead of blocking
// and the polling timer can tell that a box is open.
class MessageSeam
{
public:
    static QString applicationTitle() { return QStringLiteral("智能模块"); }

    virtual ~MessageSeam() = default;

    // Modal with an OK button; an empty title shows the application title.
    void show(const QString &text, MessageIcon icon = MessageIcon::None, const QString &title = {});
    bool isShowing() const { return m_depth > 0; }

protected:
    virtual void present(const QString &text, MessageIcon icon, const QString &title) = 0;

private:
    int m_depth = 0;
};
