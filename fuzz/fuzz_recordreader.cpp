// The record reader on any bytes: read whole and in pieces it must give the
// same rows and counts, every row must be sound, and the rows written back
// in the record's own form must read back the same.
//
// Input: a byte that sets the piece sizes, then the file's bytes.

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"
#include "readings/recordreader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// 0000-01-01T00:00:00Z and the last millisecond of 9999, with a day either
// side for the offsets.
constexpr qint64 EarliestMs = -62167219200000 - 86400000;
// The extra day matters for a time such as 9999-12-31T23:00 at offset -05:00, which is already
// year 10000 in UTC. Such a row passes the range check, but rowText leaves it out of the text
// written back.
constexpr qint64 LatestMs = 253402300799999 + 86400000;

// All that the reader reports once finished, gathered so that two readings of the same bytes can
// be compared.
struct Outcome
{
    std::vector<readings::RecordRow> rows;
    quint64 good;
    quint64 malformed;
    quint64 firstMalformedLine;
    bool headerSeen;
    bool truncated;
};

// With pieces 0 the bytes go in by one call; otherwise they are cut into pieces whose sizes depend
// on that number.
Outcome read(const QByteArray &bytes, std::uint8_t pieces)
{
    readings::RecordReader reader;
    if (pieces == 0) {
        reader.feed(bytes);
    } else {
        qsizetype at = 0;
        for (qsizetype k = 1; at < bytes.size(); ++k) {
            // Sizes run from 1 to 97. With pieces 1 they go 2, 3, 4 and on; with 97 the remainder
            // is 0 each time, so the bytes go in singly.
            const qsizetype size = 1 + (k * pieces) % 97;
            reader.feed(bytes.constData() + at, std::min(size, bytes.size() - at));
            at += size;
        }
    }
    reader.finish();
    // Braced values are evaluated left to right, so the rows are taken out before goodRows() is
    // asked; the count must outlast takeRows().
    return {reader.takeRows(),           reader.goodRows(),   reader.malformedRows(),
            reader.firstMalformedLine(), reader.headerSeen(), reader.truncated()};
}

// -0 and 0 are one value to a plot.
bool sameValue(float a, float b)
{
    // NaN stands for a missing reading and never equals itself, so two missing values need their
    // own test.
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameRow(const readings::RecordRow &a, const readings::RecordRow &b)
{
    return a.timeMs == b.timeMs && sameValue(a.temperature, b.temperature) &&
           sameValue(a.humidity, b.humidity) && a.ok == b.ok && a.breakBefore == b.breakBefore;
}

QString describe(const readings::RecordRow &r)
{
    return QStringLiteral("%1 %2 %3 %4%5")
        .arg(r.timeMs)
        .arg(double(r.temperature), 0, 'g', 9)
        .arg(double(r.humidity), 0, 'g', 9)
        .arg(r.ok ? QStringLiteral("ok") : QStringLiteral("other"))
        .arg(r.breakBefore ? QStringLiteral(" break") : QString());
}

// The proleptic Gregorian date of a day count from 1970-01-01.
void civilFromDays(qint64 z, qint64 &y, int &m, int &d)
{
    // Moves day 0 to 0000-03-01. With years starting in March the leap day falls last, and month
    // lengths follow one formula.
    z += 719468;
    // Division truncates toward zero, so a negative count is shifted first to round down: -1 gives
    // era -1 and day 146096 of it, not era 0.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // calendar year. Day 0 gives mp 10, hence month 1, and 369 + 1600 + 1 = 1970.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// A row as the writer would put it, time in UTC; nothing outside years 0-9999.
bool rowText(const readings::RecordRow &r, QByteArray &out)
{
    // Rounds down for times before 1970 too: timeMs -1 gives ms 999, second -1, day -1 and inDay
    // 86399, which is 1969-12-31T23:59:59.999.
    const qint64 ms = ((r.timeMs % 1000) + 1000) % 1000;
    const qint64 seconds = (r.timeMs - ms) / 1000;
    const qint64 days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const qint64 inDay = seconds - days * 86400;
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    // Leaves before anything is appended, so a refused row puts neither its break marker nor half
    // a line into out.
    if (y < 0 || y > 9999)
        return false;
    // Nine significant digits are enough to bring any finite float back exactly; NaN becomes an
    // empty field.
    const auto value = [](float v) {
        return std::isnan(v) ? QByteArray() : QByteArray::number(double(v), 'g', 9);
    };
    char time[40];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", int(y), m, d,
                  int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60), int(ms));
    if (r.breakBefore)
        out += "# appended\r\n";
    // A row keeps only whether its status was ok, so every other status is written as no_reply.
    out += QByteArray(time) + ',' + value(r.temperature) + ',' + value(r.humidity) + ',' +
           (r.ok ? "ok" : "no_reply") + "\r\n";
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t pieces = in.byte();
    const QByteArray bytes = in.rest();

    const Outcome whole = read(bytes, 0);
    // Piece number 0 would repeat the whole read, so 1 takes its place.
    const Outcome split = read(bytes, pieces == 0 ? 1 : pieces);
    FUZZ_CHECK(split.rows.size() == whole.rows.size(), QStringLiteral("%1 rows in pieces, %2 whole")
                                                           .arg(split.rows.size())
                                                           .arg(whole.rows.size()));
    for (std::size_t k = 0; k < whole.rows.size(); ++k)
        FUZZ_CHECK(sameRow(split.rows[k], whole.rows[k]),
                   QStringLiteral("row %1: %2 in pieces, %3 whole")
                       .arg(k)
                       .arg(describe(split.rows[k]), describe(whole.rows[k])));
    FUZZ_CHECK(split.malformed == whole.malformed &&
                   split.firstMalformedLine == whole.firstMalformedLine &&
                   split.truncated == whole.truncated && split.headerSeen == whole.headerSeen,
               QStringLiteral("counts differ in pieces"));

    // The last line may lack its newline, hence the extra one. This is an upper bound: the header,
    // for one, is in neither count.
    const quint64 lines = quint64(bytes.count('\n')) + 1;
    FUZZ_CHECK(whole.good == whole.rows.size(), QStringLiteral("good count %1").arg(whole.good));
    FUZZ_CHECK(whole.good + whole.malformed <= lines,
               QStringLiteral("%1 rows and %2 malformed in %3 lines")
                   .arg(whole.good)
                   .arg(whole.malformed)
                   .arg(lines));
    // Line numbers start at 1, so 0 means that no malformed line was met.
    FUZZ_CHECK((whole.malformed == 0) == (whole.firstMalformedLine == 0) &&
                   whole.firstMalformedLine <= lines,
               QStringLiteral("first malformed line %1").arg(whole.firstMalformedLine));
    FUZZ_CHECK(whole.rows.empty() || whole.headerSeen, QStringLiteral("rows without a header"));

    QByteArray written = "time,temperature_c,humidity_rh,status\r\n";
    std::vector<readings::RecordRow> expected;
    for (const readings::RecordRow &r : whole.rows) {
        FUZZ_CHECK(r.timeMs >= EarliestMs && r.timeMs <= LatestMs,
                   QStringLiteral("time %1").arg(r.timeMs));
        // NaN is let through as a missing value; only infinities are refused.
        FUZZ_CHECK(!std::isinf(r.temperature) && !std::isinf(r.humidity),
                   QStringLiteral("infinite value in %1").arg(describe(r)));
        readings::RecordRow kept = r;
        // A break needs a row before it to be seen again.
        kept.breakBefore = r.breakBefore && !expected.empty();
        // Text and expected list grow together, so after the second read row k of one matches row
        // k of the other.
        if (rowText(kept, written))
            expected.push_back(kept);
    }
    const Outcome again = read(written, 0);
    FUZZ_CHECK(again.malformed == 0 && again.rows.size() == expected.size(),
               QStringLiteral("written back: %1 rows of %2, %3 malformed")
                   .arg(again.rows.size())
                   .arg(expected.size())
                   .arg(again.malformed));
    for (std::size_t k = 0; k < expected.size(); ++k)
        FUZZ_CHECK(sameRow(again.rows[k], expected[k]),
                   QStringLiteral("row %1 written back reads %2, was %3")
                       .arg(k)
                       .arg(describe(again.rows[k]), describe(expected[k])));
    return 0;
}
