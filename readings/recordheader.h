#pragma once

#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

namespace readings {

// What the record's "# " lines carry.
struct RecordHeader
{
    QString program;
    QString version;
    QString port;   // as given
    QString device; // what it resolved to
    int baudRate = 0;
    int address = 0;
    QString addresses;  // several polled in turn, e.g. "1-3,7": shown instead of address
    int intervalMs = 0; // 0: no fixed interval (single reads)
    int allowanceMs = 0;
    QString temperatureOffset;
    QString humidityOffset;
    QDateTime start;
    // Further "key: value" lines after start, e.g. where readings are published.
    std::vector<std::pair<QString, QString>> extra;
};

} // namespace readings
