#pragma once

#include "readings/reading.h"
#include "readings/transaction.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a scan reports: the instruments found, the answers that were not
// good enough to count as one, and how far it has come.

// The request that drew an instrument's first answer.
enum class FoundBy
{
    AddressRead,    // FA 25: the instrument said its address
    MeasurementRead // 03 at the address tried
};

// address_read or measurement_read.
QString foundByWord(FoundBy foundBy);

// An instrument that answered and then answered a measurement read at the
// same rate and address soundly.
struct ScanHit
{
    int baudRate = 0;
    int address = 0;
    // The confirming measurement read, decoded as the window would with
    // start register 0 and no offsets: a register the instrument reported as
    // 65535 has no value. Made text only where it is shown.
    readings::Reading reading;
    FoundBy foundBy = FoundBy::MeasurementRead;
};

// Something answered, but not as an instrument that can be used.
struct ScanFault
{
    enum class Kind
    {
        BadAnswer,    // exception, bad CRC, short, another address or function
        Unconfirmed,  // a good first answer, then no good measurement read
        NoSuchAddress // the address read reported 0 or an address above 247
    };

    Kind kind = Kind::BadAnswer;
    int baudRate = 0;
    // The address asked; for an address read, the one it reported (0 if none).
    int address = 0;
    FoundBy askedBy = FoundBy::MeasurementRead;
    // BadAnswer: the answer's; Unconfirmed: the confirming read's.
    readings::TransactionStatus status = readings::TransactionStatus::NoReply;
    quint8 exceptionCode = 0;
    QByteArray reply;
};

// One line in English, e.g. "9600 baud, address 7: exception_02 to a
// measurement read (reply 07 83 02 F1 31)".
QString faultText(const ScanFault &fault);

struct ScanProgress
{
    int baudRate = 0;
    // The address asked; 0 for the address read.
    int address = 0;
    // The try is the read that confirms a first answer at address.
    bool confirming = false;
    int triesDone = 0;
    int triesTotal = 0;
    // With nothing answering from here on, the worst case.
    qint64 remainingMs = 0;
};
