#include "bench/recordedmessages.h"

void RecordedMessages::present(const QString &text, MessageIcon, const QString &)
{
    shown.append(text);
}
