#pragma once

#include <QString>

// One line on standard error as "<program>: <line>", where a terminal or a
// service's journal sees it at once, in the locale's encoding.
void printProgramMessage(const char *program, const QString &line);
