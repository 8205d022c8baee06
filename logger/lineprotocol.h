#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// InfluxDB's line protocol, one point a line:
//   measurement[,tag=value...] field=value[,field=value...] [timestamp]
// Measurement names escape commas and blanks; tag keys, tag values and
// field keys escape commas, equals signs and blanks; string fields are
// quoted with their quotes and backslashes escaped. Floats are plain
// decimals, integers end in "i", booleans are t or f.
//
// What the protocol cannot carry is made safe rather than left to break the
// batch: line breaks and other control characters become blanks (escaped
// where a blank is), a tag value or key ending in a backslash has it doubled
// (it would escape the separator after it), a tag with an empty key or value
// is left out, and so is a float that is not finite.
class LinePoint
{
public:
    explicit LinePoint(const QString &measurement);

    // Tags in the order given; InfluxDB asks for them sorted by key.
    LinePoint &tag(const QString &key, const QString &value);
    LinePoint &field(const QString &key, double value);
    LinePoint &integerField(const QString &key, qint64 value);
    LinePoint &booleanField(const QString &key, bool value);
    LinePoint &stringField(const QString &key, const QString &value);
    // In the unit of the write's precision (the logger writes ms).
    LinePoint &timestamp(qint64 time);

    bool hasFields() const { return !m_fields.isEmpty(); }
    // The line without its line feed; empty when there is no field, since a
    // point without one is not a line of the protocol.
    QByteArray line() const;

private:
    void addField(const QString &key, const QByteArray &value);

    QByteArray m_series;
    QByteArray m_fields;
    QByteArray m_timestamp;
};

namespace lineprotocol {

QByteArray escapeMeasurement(const QString &name);
// Tag keys, tag values and field keys.
QByteArray escapeKey(const QString &text);
QByteArray quotedString(const QString &text);
// Shortest decimal that reads back as the same double, never in exponent
// form; empty for NaN and infinities.
QByteArray floatText(double value);

} // namespace lineprotocol
