/*
 * Puts scan outcomes into words: a fixed word for the request that drew an answer, and one line
 * for a fault, whose pieces are built first and then arranged by its kind.
 */
#include "scan/scanresult.h"

QString foundByWord(FoundBy foundBy)
{
    return foundBy == FoundBy::AddressRead ? QStringLiteral("address_read")
                                           : QStringLiteral("measurement_read");
}

QString faultText(const ScanFault &fault)
{
    const QString where =
        fault.address > 0
            ? QStringLiteral("%1 baud, address %2").arg(fault.baudRate).arg(fault.address)
            : QStringLiteral("%1 baud").arg(fault.baudRate);
    const QString request = fault.askedBy == FoundBy::AddressRead
                                ? QStringLiteral("the address read")
                                : QStringLiteral("a measurement read");
    // The leading space belongs to this piece, so an empty reply leaves no gap at the end of the
    // line.
    const QString reply = fault.reply.isEmpty()
                              ? QString()
                              : QStringLiteral(" (reply %1)")
                                    .arg(QString::fromLatin1(fault.reply.toHex(' ').toUpper()));
    const QString status = readings::statusWord(fault.status, fault.exceptionCode);
    switch (fault.kind) {
    case ScanFault::Kind::BadAnswer:
        // One arg call with all the pieces fills them in a single pass, so a percent sign inside
        // one is not taken for a placeholder.
        return QStringLiteral("%1: %2 to %3%4").arg(where, status, request, reply);
    case ScanFault::Kind::Unconfirmed:
        return QStringLiteral("%1: answered %2, then %3 to the confirming measurement read%4")
            .arg(where, request, status, reply);
    case ScanFault::Kind::NoSuchAddress:
        return QStringLiteral("%1: the address read reported an address outside 1 to 247%2")
            .arg(where, reply);
    }
    return where;
}
