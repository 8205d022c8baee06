/*
 * Stores each box's text and prints it at once, without waiting for a click.
 */
#include "demo/printedmessages.h"

#include <cstdio>

void PrintedMessages::present(const QString &text, MessageIcon, const QString &title)
{
    shown << text;
    std::printf("message box [%s]: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stdout);
}
