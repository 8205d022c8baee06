#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// What a measurement reply must do to the two value boxes, worked out apart
// from the decoder: its own CRC, its own reading of plain start and offset
// texts, integer hundredths instead of doubles. Where a text is too involved
// to read here, the expectation widens instead of guessing.
namespace replyoracle {

enum class Outcome
{
    Untouched, // no register reaches the box
    Text,      // written with exactly `text`
    Kept,      // written without a text: the offset is not a number, only the colour changes
    Written,   // written, with a box text or without one
    Unknown    // untouched or written: the start text was too involved to tell
};

struct BoxExpectation
{
    Outcome outcome = Outcome::Untouched;
    QString text;
};

struct Expectation
{
    bool decoded = false;
    int invalidReadings = 0;
    std::array<BoxExpectation, 2> boxes;
};

Expectation expect(const QByteArray &bytes, int replyLen, const QString &start, const QString &tAdj,
                   const QString &hAdj);

// "#0.00" (no "-0.00", no leading zeros) or the "0" of an invalid reading.
bool isBoxText(const QString &text);

// The receive trace: a blank and two upper-case hex digits per byte.
QString dump(const QByteArray &bytes);

QString describe(const BoxExpectation &box);

} // namespace replyoracle
