#pragma once

#include "faultmode.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The simulator's command line.
struct SimOptions
{
    QString linkPath; // empty: no link, the slave's name is only printed
    quint8 address = 1;
    std::optional<quint16> temperature;
    std::optional<quint16> humidity;
    int baud = 0; // 0: answers go out at once
    FaultMode fault;
    QString logTimesPath;

    enum class Status
    {
        Run,
        ShowHelp,
        Error,
    };

    // Parses arguments (arguments[0] is the program). Sets *message to the
    // help text or to the reason of an error.
    static Status parse(const QStringList &arguments, SimOptions *options, QString *message);

    // A measurement register given as a raw value (65535, 0xFF38) or as a
    // signed value in hundredths (-200, stored as value + 65536).
    static std::optional<quint16> parseRegister(const QString &text, QString *error);

    // The lines that the simulator understands on its standard input.
    static QString commandHelp();
};
