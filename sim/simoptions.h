#pragma once

#include "faultmode.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The simulator's command line.
struct SimOptions
{
    QString linkPath;           // empty: no link, the slave's name is only printed
    QList<quint8> addresses{1}; // one instrument on the line per address
    bool answerAddressRead = true;
    std::optional<quint16> temperature;
    std::optional<quint16> humidity;
    int baud = 0;     // 0: answers go out at once
    int lineBaud = 0; // 0: answer at any line speed
    FaultMode fault;
    // Extra delay of the answers of single instruments, in ms, by address.
    QMap<quint8, int> lateAddresses;
    // From the request's last byte to the answer's first, in us; the answer
    // then arrives as its own last byte lands, the silence after it left to
    // the master. Empty: the answer starts at once and arrives after its
    // silence.
    std::optional<qint64> turnaroundUs;
    QString logTimesPath;

    enum class Status
    {
        Run,
        ShowHelp,
        ShowVersion,
        Error,
    };

    // Parses arguments (arguments[0] is the program). Sets *message to the
    // help text, the version line or the reason of an error.
    static Status parse(const QStringList &arguments, SimOptions *options, QString *message);

    // Bus addresses 1 to 247 as a list and ranges: "1", "1,2,7", "1-3,9".
    static std::optional<QList<quint8>> parseAddresses(const QString &text, QString *error);

    // Per-address answer delays: "1:150" or "1:150,7:40" (address 1 to 247,
    // 0 to FaultMode::MaxLateMs ms).
    static std::optional<QMap<quint8, int>> parseLateAddresses(const QString &text, QString *error);

    // A turnaround in milliseconds, 0 to MaxTurnaroundMs with up to three
    // decimals ("2", "0.5"), as microseconds.
    static constexpr int MaxTurnaroundMs = 1000;
    static std::optional<qint64> parseTurnaround(const QString &text, QString *error);

    // A measurement register given as a raw value (65535, 0xFF38) or as a
    // signed value in hundredths (-200, stored as value + 65536).
    static std::optional<quint16> parseRegister(const QString &text, QString *error);

    // The lines that the simulator understands on its standard input.
    static QString commandHelp();
};
