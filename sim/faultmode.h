#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How the simulator spoils its answers, chosen at start and changed while it runs.
struct FaultMode
{
    enum class Kind
    {
        None,    // answer as the instrument would
        BadCrc,  // last byte of the answer flipped
        Garbage, // a burst of pseudo-random bytes instead of the answer
        Short,   // the first five bytes only
        Silent,  // no answer
        Late,    // the answer, lateMs milliseconds late
        Hangup,  // the line is pulled instead of answering
    };

    static constexpr int GarbageLength = 300;
    static constexpr int ShortLength = 5;
    static constexpr int MaxLateMs = 3600 * 1000;

    Kind kind = Kind::None;
    int lateMs = 0;

    // Accepts "none", "badcrc", "garbage", "short", "silent", "hangup" and
    // "late MS" (also "late:MS" or "late=MS"). On failure returns nothing and
    // sets *error to a message for the user.
    static std::optional<FaultMode> parse(const QString &text, QString *error);

    QString toString() const;

    // One list of the modes for the help text and error messages.
    static QString synopsis();
};
