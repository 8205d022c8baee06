/*
 * Writes tagged lines to standard error, flushed at once; quoted() does not escape quotes inside
 * the text.
 */
#include "common/programmessage.h"

#include <cstdio>

void printProgramMessage(const char *program, const QString &line)
{
    std::fprintf(stderr, "%s: %s\n", program, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}
