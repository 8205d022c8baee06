/*
 * Builds one line of InfluxDB's line protocol piece by piece. LinePoint holds the series
 * (measurement and tags), the fields and the timestamp as separate byte strings, so tags may still
 * be added after fields, and line() joins them with blanks. Text is escaped by the lineprotocol
 * functions as it is added, so line() has only to check that there is something to write.
 */
#include "logger/lineprotocol.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace lineprotocol {

namespace {

// special: the characters escaped with a backslash; control characters
// become blanks first, so a blank must be among them for those to be safe.
QByteArray escaped(const QString &text, const char *special)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size() + 8);
    for (char c : utf8) {
        // The cast keeps UTF-8 bytes from 0x80 up out of this test where char is signed. Zero
        // bytes must be replaced before strchr() below, which would match them to the end of
        // special.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
        if (std::strchr(special, c))
            out += '\\';
        out += c;
    }
    return out;
}

// A name or tag, unquoted: special escaped, and an odd run of backslashes at
// its end made even, so that the last cannot escape the separator after it.
QByteArray escapedName(const QString &text, const char *special)
{
    QByteArray out = escaped(text, special);
    int backslashes = 0;
    // Counts the backslashes at the end: one, as in C:\, gets a second, while two stay as they
    // are.
    for (int i = out.size() - 1; i >= 0 && out.at(i) == '\\'; --i)
        ++backslashes;
    if (backslashes % 2)
        out += '\\';
    return out;
}

} // namespace

QByteArray escapeMeasurement(const QString &name)
{
    return escapedName(name, ", ");
}

QByteArray escapeKey(const QString &text)
{
    return escapedName(text, ", =");
}

QByteArray quotedString(const QString &text)
{
    // Backslashes are escaped here themselves, so the closing quote needs no evening out as in
    // escapedName().
    return '"' + escaped(text, "\"\\") + '"';
}

QByteArray floatText(double value)
{
    if (!std::isfinite(value))
        return QByteArray();
    return QByteArray::number(value, 'f', QLocale::FloatingPointShortest);
}

} // namespace lineprotocol

LinePoint::LinePoint(const QString &measurement)
    : m_series(lineprotocol::escapeMeasurement(measurement))
{
}

LinePoint &LinePoint::tag(const QString &key, const QString &value)
{
    // InfluxDB has no empty tag values; such a tag would spoil the line.
    if (key.isEmpty() || value.isEmpty())
        return *this;
    m_series += ',' + lineprotocol::escapeKey(key) + '=' + lineprotocol::escapeKey(value);
    return *this;
}

void LinePoint::addField(const QString &key, const QByteArray &value)
{
    if (key.isEmpty())
        return;
    if (!m_fields.isEmpty())
        m_fields += ',';
    m_fields += lineprotocol::escapeKey(key) + '=' + value;
}

LinePoint &LinePoint::field(const QString &key, double value)
{
    // Empty text stands for NaN or infinity, and the field is left out.
    const QByteArray text = lineprotocol::floatText(value);
    if (!text.isEmpty())
        addField(key, text);
    return *this;
}

LinePoint &LinePoint::integerField(const QString &key, qint64 value)
{
    addField(key, QByteArray::number(value) + 'i');
    return *this;
}

LinePoint &LinePoint::booleanField(const QString &key, bool value)
{
    addField(key, value ? QByteArrayLiteral("t") : QByteArrayLiteral("f"));
    return *this;
}

LinePoint &LinePoint::stringField(const QString &key, const QString &value)
{
    // An empty value is still written, as "", unlike an empty tag.
    addField(key, lineprotocol::quotedString(value));
    return *this;
}

LinePoint &LinePoint::timestamp(qint64 time)
{
    m_timestamp = QByteArray::number(time);
    return *this;
}

QByteArray LinePoint::line() const
{
    if (m_fields.isEmpty() || m_series.isEmpty())
        return QByteArray();
    QByteArray out = m_series + ' ' + m_fields;
    // Without a timestamp the database gives the point its own time on arrival.
    if (!m_timestamp.isEmpty())
        out += ' ' + m_timestamp;
    return out;
}
