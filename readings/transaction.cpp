#include "readings/transaction.h"

namespace readings {

QString statusWord(TransactionStatus status, quint8 exceptionCode)
{
    switch (status) {
    case TransactionStatus::Ok:
        return QStringLiteral("ok");
    case TransactionStatus::Invalid:
        return QStringLiteral("invalid");
    case TransactionStatus::BadCrc:
        return QStringLiteral("bad_crc");
    case TransactionStatus::Short:
        return QStringLiteral("short");
    case TransactionStatus::NoReply:
        return QStringLiteral("no_reply");
    case TransactionStatus::WrongAddress:
        return QStringLiteral("wrong_address");
    case TransactionStatus::WrongFunction:
        return QStringLiteral("wrong_function");
    case TransactionStatus::Exception:
        return QStringLiteral("exception_%1")
            .arg(QString::number(exceptionCode, 16).toUpper(), 2, QLatin1Char('0'));
    case TransactionStatus::PortClosed:
        return QStringLiteral("port_closed");
    }
    return QStringLiteral("unknown");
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
    return QStringLiteral("other");
}

} // namespace readings
