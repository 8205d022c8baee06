/*
 * Works out the reply to one request frame and applies the register write it may carry. handle()
 * branches on the address byte, then on the function, and passes the request's two words on; what
 * cannot be served becomes an exception frame. refuse() follows the same address rules but leaves
 * address and limits alone. Replies get their CRC from rtucrc::withCrc(), except for an accepted
 * write, which returns the request itself. The measurement source is borrowed and has to outlive
 * the object.
 */
#include "instrument.h"

#include "rtucrc.h"

namespace {

constexpr quint8 IllegalFunction = 0x01;
constexpr quint8 IllegalDataAddress = 0x02;
constexpr quint8 IllegalDataValue = 0x03;

constexpr quint16 FirstLimitRegister = 0x0A00;
constexpr quint16 AddressRegister = 0x0B00;
constexpr int RegisterCount = 2;

// High byte first: 0x0A 0x04 gives 0x0A04. The casts to quint8 keep a signed char of 0x80 or more
// from spreading its sign into the upper bits. at + 1 must lie inside the frame.
quint16 word(const QByteArray &frame, int at)
{
    return static_cast<quint16>((static_cast<quint8>(frame.at(at)) << 8) |
                                static_cast<quint8>(frame.at(at + 1)));
}

} // namespace

Instrument::Instrument(quint8 address, MeasurementSource *source, bool answerAddressRead)
    : m_address(address), m_source(source), m_answerAddressRead(answerAddressRead)
{
}

bool Instrument::answers(quint8 address, quint8 function) const
{
    return address == m_address ||
           (address == SharedAddress && (function != 0x25 || m_answerAddressRead));
}

Instrument::Outcome Instrument::handle(const QByteArray &frame)
{
    Outcome outcome;
    if (frame.size() < 4)
        return outcome;
    const auto address = static_cast<quint8>(frame.at(0));
    const auto function = static_cast<quint8>(frame.at(1));
    // The functions it serves have two words; any other length is a bad value.
    const bool twoWords = frame.size() == 8;
    // Zero stands in for words that were not read, so twoWords has to be tested before either is
    // used.
    const quint16 first = twoWords ? word(frame, 2) : 0;
    const quint16 second = twoWords ? word(frame, 4) : 0;

    if (address == m_address) {
        outcome.forUs = true;
        switch (function) {
        case 0x03:
            outcome.reply = twoWords ? readRegisters(address, first, second)
                                     : exception(address, function, IllegalDataValue);
            break;
        case 0x06:
            outcome.reply = twoWords ? writeRegister(frame, address, first, second)
                                     : exception(address, function, IllegalDataValue);
            break;
        // 0x25 lands here too: the address query is not served at the instrument's own address.
        default:
            outcome.reply = exception(address, function, IllegalFunction);
            break;
        }
    } else if (address == SharedAddress) {
        // At the shared address only the limit writes and the address query are served.
        outcome.forUs = true;
        if (!answers(address, function))
            return outcome; // heard, but left unanswered
        // The length is tested before the register: a frame of another length has first == 0 and
        // would otherwise get code 02 instead of 03. AddressRegister is kept away from
        // writeRegister() because every instrument hearing the write would take the same address.
        if ((function == 0x25 || function == 0x06) && !twoWords)
            outcome.reply = exception(address, function, IllegalDataValue);
        else if (function == 0x25)
            outcome.reply = readAddress();
        else if (function == 0x06 && first != AddressRegister)
            outcome.reply = writeRegister(frame, address, first, second);
        else if (function == 0x06)
            outcome.reply = exception(address, function, IllegalDataAddress);
        else
            outcome.reply = exception(address, function, IllegalFunction);
    }
    return outcome;
}

Instrument::Outcome Instrument::refuse(const QByteArray &frame, quint8 code) const
{
    Outcome outcome;
    if (frame.size() < 4)
        return outcome;
    const auto address = static_cast<quint8>(frame.at(0));
    const auto function = static_cast<quint8>(frame.at(1));
    if (address == m_address || address == SharedAddress) {
        outcome.forUs = true;
        if (answers(address, function))
            outcome.reply = exception(address, function, code);
    }
    return outcome;
}

QByteArray Instrument::readRegisters(quint8 address, quint16 start, quint16 count)
{
    if (count == 0)
        return exception(address, 0x03, IllegalDataValue);
    // Start 1 with count 2 gives 2 > 1 and is refused; start 1 with count 1 passes. Testing start
    // first keeps the difference above zero.
    if (start >= RegisterCount || count > RegisterCount - start)
        return exception(address, 0x03, IllegalDataAddress);
    QByteArray body;
    body.append(static_cast<char>(address));
    body.append(static_cast<char>(0x03));
    body.append(static_cast<char>(2 * count));
    for (int reg = start; reg < start + count; ++reg) {
        const quint16 value = m_source->registerValue(reg);
        body.append(static_cast<char>(value >> 8));
        body.append(static_cast<char>(value & 0xFF));
    }
    return rtucrc::withCrc(body);
}

QByteArray Instrument::writeRegister(const QByteArray &frame, quint8 address, quint16 reg,
                                     quint16 value)
{
    // The limits sit at the even registers 0x0A00 to 0x0A06, so 0x0A04 goes to m_limits[2]; an odd
    // one such as 0x0A01 falls through to exception 02.
    if (reg >= FirstLimitRegister && reg <= FirstLimitRegister + 6 && (reg & 1) == 0) {
        m_limits[(reg - FirstLimitRegister) / 2] = value;
        return frame;
    }
    if (reg == AddressRegister) {
        // The value's low byte is the new address; a byte that cannot be a
        // bus address (0, or above 247, which covers 0xFA) is refused and the
        // old address kept.
        const quint8 next = static_cast<quint8>(value & 0xFF);
        if (next < 1 || next > 247)
            return exception(address, 0x06, IllegalDataValue);
        // The echo still starts with the address the request used; the new one counts from the
        // next request.
        m_address = next;
        return frame;
    }
    return exception(address, 0x06, IllegalDataAddress);
}

QByteArray Instrument::readAddress() const
{
    QByteArray body;
    body.append(static_cast<char>(SharedAddress));
    body.append(static_cast<char>(0x25));
    body.append(static_cast<char>(0x02));
    body.append(static_cast<char>(0x00));
    body.append(static_cast<char>(m_address));
    return rtucrc::withCrc(body);
}

QByteArray Instrument::exception(quint8 address, quint8 function, quint8 code)
{
    QByteArray body;
    body.append(static_cast<char>(address));
    // The top bit marks an exception: function 0x06 is answered as 0x86.
    body.append(static_cast<char>(function | 0x80));
    body.append(static_cast<char>(code));
    return rtucrc::withCrc(body);
}
