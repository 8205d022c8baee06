#pragma once

#include <QByteArray>
#include <QtGlobal>

// What a request asks of the instrument and whether received bytes are its
// answer. Shared by the transaction tracker and the window's reply handler,
// so both judge a reply the same way.
namespace modbus {

enum class RequestKind
{
    MeasurementRead, // 03
    LimitWrite,      // 06 to 0A 00, 0A 02, 0A 04, 0A 06
    AddressChange,   // 06 to 0B 00
    AddressRead,     // 25
    Other
};

struct ExpectedReply
{
    RequestKind kind = RequestKind::Other;
    quint8 address = 0;
    quint8 function = 0;
    quint16 startRegister = 0;
    // Registers asked for by a measurement read.
    int registerCount = 0;
    // The value a single-register write (06) sets; its echo must repeat it.
    quint16 value = 0;
    // Bytes of a normal answer; 0 when the request's answer is not known.
    int length = 0;
};

// A request of fewer than 8 bytes, or one of another shape, is Other.
ExpectedReply expectedReplyFor(const QByteArray &request);

enum class ReplyVerdict
{
    Incomplete,    // not yet enough bytes to judge
    Ok,            // the answer, CRC right, fields as asked
    BadCrc,        // as long as the answer (or an exception) but its CRC is wrong
    WrongAddress,  // a sound frame from another address
    WrongFunction, // a sound frame from this address answering something else
    Exception      // the instrument refused: function | 0x80 and a code
};

struct ReplyCheck
{
    ReplyVerdict verdict = ReplyVerdict::Incomplete;
    // Bytes of the frame that the verdict is about; later bytes are not its.
    int frameLength = 0;
    quint8 exceptionCode = 0;
};

// The answer to a measurement read of `count` registers sent with any
// function code, as the window sends it.
ExpectedReply measurementReadReply(quint8 address, quint8 function, int count);

// Judges the bytes received so far for one request. An exception frame (five
// bytes, function | 0x80, right CRC) is recognised as soon as it is complete;
// otherwise nothing is judged before `length` bytes are there. With an
// unknown length every byte so far is taken as the frame.
ReplyCheck checkReply(const ExpectedReply &expected, const QByteArray &bytes);

// Wire time of a number of bytes at 8N1 (ten bits a byte), in microseconds.
qint64 wireTimeUs(int bytes, int baudRate);

} // namespace modbus
