/*
 * Works out from a request what its answer must look like, then judges received bytes against
 * that. expectedReplyFor() reads the expectation from the request's own bytes, while
 * measurementReadReply() builds one from given values. checkReply() takes either and settles
 * length and CRC first; judgeFields() then compares the fields of a frame whose CRC is right. No
 * state is kept between calls, so a caller can pass the growing buffer again after every arrival
 * until the verdict is no longer Incomplete.
 */
#include "modbus/replyframe.h"

#include "modbus/crc16.h"

namespace modbus {
namespace {

constexpr int ExceptionLength = 5;
constexpr int WriteEchoLength = 8;
constexpr quint16 FirstLimitRegister = 0x0A00;
constexpr quint16 LastLimitRegister = 0x0A06;
constexpr quint16 AddressRegister = 0x0B00;

quint8 byteAt(const QByteArray &bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

quint16 wordAt(const QByteArray &bytes, int i)
{
    // High byte first, as Modbus sends its words: 0B 00 gives 0x0B00. Neither helper checks the
    // range, so callers make sure of the size beforehand.
    return static_cast<quint16>(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

// A sound frame's address and function against the request's.
ReplyCheck judgeFields(const ExpectedReply &expected, const QByteArray &bytes, int length)
{
    ReplyCheck check;
    check.frameLength = length;
    const quint8 function = byteAt(bytes, 1);
    // The address is judged first, so an exception from another address counts as WrongAddress.
    if (byteAt(bytes, 0) != expected.address) {
        check.verdict = ReplyVerdict::WrongAddress;
    } else if (function == (expected.function | 0x80) && length == ExceptionLength) {
        check.verdict = ReplyVerdict::Exception;
        check.exceptionCode = byteAt(bytes, 2);
    } else if (function != expected.function) {
        check.verdict = ReplyVerdict::WrongFunction;
    } else if (expected.kind == RequestKind::MeasurementRead &&
               byteAt(bytes, 2) != 2 * expected.registerCount) {
        // Right address and function but another request's shape.
        check.verdict = ReplyVerdict::WrongFunction;
    } else if (expected.function == 0x06 && expected.length == WriteEchoLength &&
               (wordAt(bytes, 2) != expected.startRegister || wordAt(bytes, 4) != expected.value)) {
        // The echo of another write, such as a late one to the previous request.
        check.verdict = ReplyVerdict::WrongFunction;
    } else {
        check.verdict = ReplyVerdict::Ok;
    }
    return check;
}

} // namespace

ExpectedReply expectedReplyFor(const QByteArray &request)
{
    ExpectedReply expected;
    if (request.size() < 2)
        return expected;
    expected.address = byteAt(request, 0);
    expected.function = byteAt(request, 1);
    // Address and function are already set here, so a request of another size can still have them
    // checked, with its length left at 0.
    if (request.size() != 8)
        return expected;
    const quint16 first = wordAt(request, 2);
    const quint16 second = wordAt(request, 4);
    switch (expected.function) {
    case 0x03:
        // The registers of one frame must fit its one-byte count.
        if (second >= 1 && second <= 125) {
            // Two registers give 5 + 2 * 2 = 9 bytes: address, function, count, four data bytes
            // and the CRC. A count outside the range leaves the length at 0.
            expected.kind = RequestKind::MeasurementRead;
            expected.startRegister = first;
            expected.registerCount = second;
            expected.length = 5 + 2 * second;
        }
        break;
    case 0x06:
        if (first >= FirstLimitRegister && first <= LastLimitRegister && first % 2 == 0)
            expected.kind = RequestKind::LimitWrite;
        else if (first == AddressRegister)
            expected.kind = RequestKind::AddressChange;
        // Set for every register, even one whose kind stays Other, so each write's echo is checked
        // for register and value.
        expected.startRegister = first;
        expected.value = second;
        expected.length = WriteEchoLength;
        break;
    case 0x25:
        expected.kind = RequestKind::AddressRead;
        expected.length = 7;
        break;
    default:
        break;
    }
    return expected;
}

ExpectedReply measurementReadReply(quint8 address, quint8 function, int count)
{
    ExpectedReply expected;
    expected.kind = RequestKind::MeasurementRead;
    expected.address = address;
    expected.function = function;
    expected.registerCount = count;
    expected.length = 5 + 2 * count;
    return expected;
}

ReplyCheck checkReply(const ExpectedReply &expected, const QByteArray &bytes)
{
    ReplyCheck incomplete;
    const int size = static_cast<int>(qMin<qsizetype>(bytes.size(), 1 << 20));
    // Tested before the expected length, because an exception is shorter than most normal answers
    // and waiting for the rest would never end.
    if (size >= ExceptionLength && (byteAt(bytes, 1) & 0x80) != 0 &&
        crcMatches(bytes, ExceptionLength))
        return judgeFields(expected, bytes, ExceptionLength);

    // Four bytes are the least that hold address, function and CRC, which keeps the reads in
    // judgeFields() inside the frame.
    const int length = expected.length > 0 ? expected.length : size;
    if (size < length || length < ExceptionLength - 1)
        return incomplete;
    if (!crcMatches(bytes, length)) {
        ReplyCheck bad;
        bad.verdict = ReplyVerdict::BadCrc;
        bad.frameLength = length;
        return bad;
    }
    return judgeFields(expected, bytes, length);
}

qint64 wireTimeUs(int bytes, int baudRate)
{
    if (bytes <= 0 || baudRate <= 0)
        return 0;
    // Rounds up, so the time is never too short: 8 bytes at 9600 baud give 8334 us, not 8333. The
    // product is formed in 64 bits, as it would overflow an int from 215 bytes on.
    return (qint64(bytes) * 10 * 1000000 + baudRate - 1) / baudRate;
}

} // namespace modbus
