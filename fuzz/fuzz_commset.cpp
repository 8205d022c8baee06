// comm.set on any contents: the reading against a reference reading of the
// same bytes, and the save's write read back, for the fields read from the
// input and for its first four bytes taken as two raw 16-bit numbers.

#include "app/commsetfile.h"
#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// One folder for the whole run; every input overwrites the same two files.
const QTemporaryDir &runDir()
{
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid(), QStringLiteral("no temporary folder"));
    return dir;
}

bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A sign and digits whose value lies in the signed 16-bit range.
std::optional<qint16> reference16(const QByteArray &field)
{
    qsizetype k = 0;
    const bool negative = k < field.size() && field[k] == '-';
    if (k < field.size() && (field[k] == '-' || field[k] == '+'))
        ++k;
    if (k == field.size())
        return std::nullopt;
    for (qsizetype j = k; j < field.size(); ++j) {
        if (field[j] < '0' || field[j] > '9')
            return std::nullopt;
    }
    while (k + 1 < field.size() && field[k] == '0')
        ++k;
    if (field.size() - k > 5)
        return std::nullopt;
    const long magnitude = std::stol(field.mid(k).toStdString());
    const long value = negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return qint16(value);
}

// The first two fields of the first 4096 bytes; a field that touches the end of
// those bytes in a longer file may have been cut and does not count. A file
// over 64 KiB is not read at all.
commset::Fields referenceRead(const QByteArray &contents)
{
    commset::Fields fields;
    if (contents.size() > 64 * 1024)
        return fields;
    const QByteArray head = contents.left(4096);
    const bool cut = contents.size() > 4096;
    std::optional<qint16> *const targets[] = {&fields.port, &fields.rate};
    qsizetype pos = 0;
    for (std::optional<qint16> *target : targets) {
        while (pos < head.size() && isSeparator(head[pos]))
            ++pos;
        const qsizetype begin = pos;
        while (pos < head.size() && !isSeparator(head[pos]))
            ++pos;
        if (pos == begin || (cut && pos == head.size()))
            break;
        *target = reference16(head.mid(begin, pos - begin));
        if (!*target)
            break;
    }
    return fields;
}

QString shown(const std::optional<qint16> &v)
{
    return v ? QString::number(*v) : QStringLiteral("none");
}

QByteArray readBack(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void roundTrip(qint16 port, qint16 rate)
{
    const QString path = runDir().filePath(QStringLiteral("saved/comm.set"));
    FUZZ_CHECK(commset::write(path, port, rate),
               QStringLiteral("%1,%2 not written").arg(port).arg(rate));
    const std::string line = std::to_string(port) + ',' + std::to_string(rate) + "\r\n";
    const QByteArray written = readBack(path);
    FUZZ_CHECK(written == QByteArray::fromStdString(line),
               QStringLiteral("%1,%2 written as \"%3\"")
                   .arg(port)
                   .arg(rate)
                   .arg(QString::fromLatin1(written.toHex(' '))));
    const commset::Fields back = commset::read(path);
    FUZZ_CHECK(back.port == port && back.rate == rate,
               QStringLiteral("%1,%2 read back as %3,%4")
                   .arg(port)
                   .arg(rate)
                   .arg(shown(back.port), shown(back.rate)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_CHECK(QDir().mkpath(runDir().filePath(QStringLiteral("saved"))),
               QStringLiteral("no folder for the saved file"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray contents(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = commset::pathIn(runDir().path());
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(contents) == contents.size(),
                   QStringLiteral("input not written to %1").arg(path));
    }

    const commset::Fields got = commset::read(path);
    const commset::Fields expected = referenceRead(contents);
    FUZZ_CHECK(
        got.port == expected.port && got.rate == expected.rate,
        QStringLiteral("read %1,%2, expected %3,%4 from \"%5\"")
            .arg(shown(got.port), shown(got.rate), shown(expected.port), shown(expected.rate))
            .arg(QString::fromLatin1(contents.left(64).toHex(' '))));

    if (got.complete())
        roundTrip(*got.port, *got.rate);
    FuzzInput raw(data, size);
    const auto port = raw.integer<qint16>();
    const auto rate = raw.integer<qint16>();
    roundTrip(port, rate);
    return 0;
}
