#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How the simulator spoils its answers, chosen at start and changed while it runs.
struct FaultMode
{
    enum class Kind
    {
        None,         // answer as the instrument would
        BadCrc,       // last byte of the answer flipped
        Garbage,      // a burst of pseudo-random bytes instead of the answer
        Short,        // the first five bytes only
        Silent,       // no answer
        Late,         // the answer, lateMs milliseconds late
        Hangup,       // the line is pulled instead of answering
        WrongAddress, // a well-formed answer from the next bus address
        Exception,    // exception exceptionCode instead of every answer
        AllOnes,      // measurement reads answer 0xFFFF in every register
        Noise,        // the answer, then a few pseudo-random bytes
    };

    static constexpr int GarbageLength = 300;
    static constexpr int ShortLength = 5;
    static constexpr int MaxLateMs = 3600 * 1000;
    static constexpr int MinNoiseLength = 3;
    static constexpr int MaxNoiseLength = 6;
    // Between the end of a paced answer and its noise.
    static constexpr int NoiseGapUs = 2000;

    Kind kind = Kind::None;
    int lateMs = 0;
    int exceptionCode = 0;

    // Accepts "none", "badcrc", "garbage", "short", "silent", "hangup",
    // "wrongaddr", "ffff", "noise", "late MS" and "exception N" (also with
    // ':' or '=' before the number; N decimal or 0x hex). On failure returns
    // nothing and sets *error to a message for the user.
    static std::optional<FaultMode> parse(const QString &text, QString *error);

    QString toString() const;

    // One list of the modes for the help text and error messages.
    static QString synopsis();
};
