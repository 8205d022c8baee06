/*
 * Turns a request's outcome and its kind into fixed lower-case words. An exception's word is built
 * with its code in statusWord(), which leaves the other statuses to the literals of
 * plainStatusWord().
 */
#include "readings/transaction.h"

namespace readings {

QString statusWord(TransactionStatus status, quint8 exceptionCode)
{
    // The code is written as at least two upper-case hexadecimal digits: 2 gives exception_02, 11
    // gives exception_0B.
    if (status == TransactionStatus::Exception)
        return QStringLiteral("exception_%1")
            .arg(QString::number(exceptionCode, 16).toUpper(), 2, QLatin1Char('0'));
    return plainStatusWord(status);
}

QLatin1String plainStatusWord(TransactionStatus status)
{
    switch (status) {
    case TransactionStatus::Ok:
        return QLatin1String("ok");
    case TransactionStatus::Invalid:
        return QLatin1String("invalid");
    case TransactionStatus::BadCrc:
        return QLatin1String("bad_crc");
    case TransactionStatus::Short:
        return QLatin1String("short");
    case TransactionStatus::NoReply:
        return QLatin1String("no_reply");
    case TransactionStatus::WrongAddress:
        return QLatin1String("wrong_address");
    case TransactionStatus::WrongFunction:
        return QLatin1String("wrong_function");
    case TransactionStatus::Exception:
        // The code is not known here, so callers needing this word must use statusWord().
        return QLatin1String();
    case TransactionStatus::PortClosed:
        return QLatin1String("port_closed");
    }
    // Reached only by a value outside the enumeration, as each status has its case.
    return QLatin1String("unknown");
}

QString kindWord(modbus::RequestKind kind)
{
    switch (kind) {
    case modbus::RequestKind::MeasurementRead:
        return QStringLiteral("read");
    case modbus::RequestKind::LimitWrite:
        return QStringLiteral("limit_write");
    case modbus::RequestKind::AddressChange:
        return QStringLiteral("address_change");
    case modbus::RequestKind::AddressRead:
        return QStringLiteral("address_read");
    case modbus::RequestKind::Other:
        return QStringLiteral("other");
    }
    // A value without a case reads as Other, so the word is never empty.
    return QStringLiteral("other");
}

} // namespace readings
