#include "app/commsetfile.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

namespace commset {
namespace {

// Only the first two fields matter; a larger file is never read further.
constexpr qint64 readLimit = 4096;

bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An optional sign and decimal digits that fit a signed 16-bit integer.
std::optional<qint16> parseField(const QByteArray &data, qsizetype begin, qsizetype end)
{
    qsizetype k = begin;
    bool negative = false;
    if (k < end && (data.at(k) == '+' || data.at(k) == '-')) {
        negative = data.at(k) == '-';
        ++k;
    }
    if (k == end)
        return std::nullopt;
    // The magnitude may reach 32768 for a negative number; stop as soon as it
    // passes that so that long digit runs cannot overflow.
    int magnitude = 0;
    for (; k < end; ++k) {
        const char c = data.at(k);
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 32768)
            return std::nullopt;
    }
    const int value = negative ? -magnitude : magnitude;
    if (value > 32767)
        return std::nullopt;
    return static_cast<qint16>(value);
}

} // namespace

QString pathIn(const QString &dir)
{
    return dir + QStringLiteral("/comm.set");
}

Fields read(const QString &path)
{
    Fields fields;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    const QByteArray data = file.read(readLimit);
    // At the limit the last field may have been cut; it must not count as read.
    const bool truncated = data.size() == readLimit && !file.atEnd();
    file.close();

    std::optional<qint16> *const targets[] = {&fields.port, &fields.rate};
    qsizetype pos = 0;
    for (std::optional<qint16> *target : targets) {
        while (pos < data.size() && isSeparator(data.at(pos)))
            ++pos;
        const qsizetype begin = pos;
        while (pos < data.size() && !isSeparator(data.at(pos)))
            ++pos;
        if (begin == pos || (truncated && pos == data.size()))
            break;
        const std::optional<qint16> value = parseField(data, begin, pos);
        if (!value)
            break;
        *target = value;
    }
    return fields;
}

bool write(const QString &path, qint16 port, qint16 rate)
{
    const QByteArray line =
        QByteArray::number(port) + ',' + QByteArray::number(rate) + QByteArrayLiteral("\r\n");
    QSaveFile file(path);
    // A directory that refuses the temporary file may still allow the file itself.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(line) != line.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace commset
