/*
 * Turns one reading into a line-protocol point, tagged by address and port. Quantities without a
 * recorded number are left out, while the status is written regardless, so a failed reading still
 * leaves a point.
 */
#include "logger/influxpoint.h"

#include "logger/lineprotocol.h"
#include "readings/transaction.h"

#include <cmath>

QByteArray influxLine(const readings::Reading &reading, const QString &port)
{
    LinePoint point(QStringLiteral("th5061e"));
    point.tag(QStringLiteral("address"), QString::number(reading.address))
        .tag(QStringLiteral("port"), port);
    for (const readings::QuantityRow &row : readings::Quantities) {
        // The record's text, so a graph shows the number the record holds.
        if (const std::optional<double> number = recordedValue(reading, row.id))
            point.field(QLatin1String(row.column), *number);
    }
    point.stringField(QStringLiteral("status"), statusWord(reading.status, reading.exceptionCode));
    // Line protocol has no form for NaN or infinity, so such a time is dropped. Others are rounded
    // through text: 12.3456 becomes 12.35.
    if (reading.responseMs && std::isfinite(*reading.responseMs))
        point.field(QStringLiteral("response_ms"),
                    QByteArray::number(*reading.responseMs, 'f', 2).toDouble());
    point.timestamp(reading.time.toMSecsSinceEpoch());
    return point.line();
}
