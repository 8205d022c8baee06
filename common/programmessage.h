#pragma once

#include <QString>

// One line on standard error as "<program>: <line>", where a terminal or a
// service's journal sees it at once, in the locale's encoding.
void printProgramMessage(const char *program, const QString &line);

// A value as a message names it: in double quotes.
QString quoted(const QString &text);
