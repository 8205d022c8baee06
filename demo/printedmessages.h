#pragma once

#include "app/messageseam.h"

#include <QStringList>

// Headless runs cannot click OK: boxes are printed and remembered instead.
class PrintedMessages : public MessageSeam
{
public:
    QStringList shown;

protected:
    void present(const QString &text, MessageIcon icon, const QString &title) override;
};
