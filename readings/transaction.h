#pragma once

#include "modbus/replyframe.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace readings {

// How one request ended.
enum class TransactionStatus
{
    Ok,
    Invalid, // a sound measurement reply with a register read as 65535
    BadCrc,
    Short, // some bytes, fewer than expected, by the deadline
    NoReply,
    WrongAddress,
    WrongFunction, // also a sound frame of another request's shape
    Exception,     // with its code
    PortClosed
};

// Every status, in the order above: for counts and tables that list them all.
inline constexpr TransactionStatus AllTransactionStatuses[] = {TransactionStatus::Ok,
                                                               TransactionStatus::Invalid,
                                                               TransactionStatus::BadCrc,
                                                               TransactionStatus::Short,
                                                               TransactionStatus::NoReply,
                                                               TransactionStatus::WrongAddress,
                                                               TransactionStatus::WrongFunction,
                                                               TransactionStatus::Exception,
                                                               TransactionStatus::PortClosed};

// One request and what came back, closed exactly once.
struct Transaction
{
    quint64 sequence = 0; // 1 for the first request seen
    modbus::ExpectedReply expected;
    QByteArray request;
    // The reply's own bytes: the judged frame, or all that came by the deadline.
    QByteArray reply;
    // Wall-clock time the request was written, as a local time; null from
    // a tracker told to leave it (setRequestDateTimes(false)), whose owner
    // makes it from requestMs.
    QDateTime requestTime;
    // The same instant in milliseconds since the epoch (UTC); 0 when not stamped.
    qint64 requestMs = 0;
    int baudRate = 0;
    // Monotonic microseconds.
    qint64 writtenUs = 0;
    qint64 requestEndUs = 0; // written + the request's wire time
    qint64 deadlineUs = 0;
    qint64 lastByteUs = 0; // 0 when no byte came
    qint64 closedUs = 0;
    TransactionStatus status = TransactionStatus::NoReply;
    quint8 exceptionCode = 0;
    // From the request's last byte on the line to the reply's last byte read;
    // empty when no byte came back.
    std::optional<double> responseMs;
    // Set only on the copy the tracker reports when a reply to this request
    // came after it had closed as no_reply; its status stays no_reply.
    bool lateReply = false;
};

// When the request was written, in milliseconds since the epoch: from
// requestTime when it is set (as a transaction made by hand has it), else
// requestMs; empty when neither is.
inline std::optional<qint64> requestMsOf(const Transaction &transaction)
{
    if (transaction.requestTime.isValid())
        return transaction.requestTime.toMSecsSinceEpoch();
    if (transaction.requestMs != 0)
        return transaction.requestMs;
    return std::nullopt;
}

// The bus address the request went to (its first byte); 0 for none.
inline quint8 requestAddress(const Transaction &transaction)
{
    return transaction.request.isEmpty() ? 0 : quint8(transaction.request.at(0));
}

// A sound measurement reply, with every register in range or not: an
// instrument answered the read as asked.
inline bool isSoundRead(TransactionStatus status)
{
    return status == TransactionStatus::Ok || status == TransactionStatus::Invalid;
}

// The record's word for a status: ok, invalid, bad_crc, short, no_reply,
// wrong_address, wrong_function, exception_02, port_closed.
QString statusWord(TransactionStatus status, quint8 exceptionCode = 0);
// The same word for every status but Exception, whose word carries its code
// (empty for it): a literal, for rows made in numbers.
QLatin1String plainStatusWord(TransactionStatus status);

// The word for a request kind: read, limit_write, address_change, address_read, other.
QString kindWord(modbus::RequestKind kind);

} // namespace readings
