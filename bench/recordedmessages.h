#pragma once

#include "app/messageseam.h"

#include <QStringList>

// A benchmark cannot click OK: any box is remembered, and a run that saw
// one is reported as spoilt instead of blocking.
class RecordedMessages : public MessageSeam
{
public:
    QStringList shown;

protected:
    void present(const QString &text, MessageIcon icon, const QString &title) override;
};
