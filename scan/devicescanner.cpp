/*
 * Runs the scan as a chain of single tries driven by the line's signals. sendNext() builds a
 * request from the current state, the line reports its transaction to onAnswered(), and that sorts
 * the answer, moves the position with advance() and sends again. The position is m_phase,
 * m_rateIndex and m_address; a set m_candidate overrides it for one confirming read and leaves it
 * where it was. Signals go out in the middle of these steps and a watcher may cancel from them, so
 * isRunning() is checked again after such calls. Once started, the scan ends through end().
 */
#include "scan/devicescanner.h"
#include "modbus/instrumentframes.h"

#include "readings/transactiontracker.h"
#include "scan/probeline.h"
#include "serial/tapdevice.h"

#include <utility>

DeviceScanner::DeviceScanner(SerialDevice *device, ScanSettings settings, MonotonicClock clock,
                             QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_line(new ProbeLine(device, std::move(clock), this)),
      m_rates(m_settings.onlyStartRate ? QList<int>{m_settings.startBaudRate}
                                       : scan::baudRatesStartingWith(m_settings.startBaudRate))
{
    m_line->setAllowanceMs(m_settings.allowanceMs);
    connect(m_line, &ProbeLine::answered, this, &DeviceScanner::onAnswered);
    connect(m_line, &ProbeLine::writeFailed, this, [this] {
        end(Outcome::PortLost, QStringLiteral("%1 took no write").arg(m_settings.device));
    });
    connect(m_line, &ProbeLine::lost, this, [this](const QString &reason) {
        end(Outcome::PortLost, QStringLiteral("%1 lost (%2)").arg(m_settings.device, reason));
    });
}

DeviceScanner::~DeviceScanner()
{
    // The line is a child object, deleted only in the QObject destructor, after this class's own
    // members are gone. Cutting its signals here keeps them from reaching handlers that use those
    // members.
    disconnect(m_line, nullptr, this, nullptr);
}

readings::TransactionTracker &DeviceScanner::tracker()
{
    return m_line->tracker();
}

TapDevice &DeviceScanner::tap()
{
    return m_line->tap();
}

QString DeviceScanner::openError() const
{
    return m_line->openError();
}

bool DeviceScanner::start()
{
    if (m_started)
        return false;
    // Set before the checks, so a scanner serves for one start: after a failed one a second call
    // returns false as well.
    m_started = true;
    if (m_rates.isEmpty() || m_settings.firstAddress > m_settings.lastAddress ||
        !m_line->open(m_settings.device, m_rates.constFirst())) {
        m_outcome = Outcome::PortFailed;
        return false;
    }
    m_phase = Phase::AddressRead;
    m_rateIndex = 0;
    m_address = m_settings.firstAddress;
    // The first progress() is emitted before start() returns, while the request itself is written
    // later from the event loop.
    sendNext();
    return true;
}

void DeviceScanner::cancel()
{
    if (m_started && isRunning())
        end(Outcome::Cancelled);
}

void DeviceScanner::sendNext()
{
    QByteArray request;
    int address = 0;
    // The candidate comes first in either phase, because its confirming read must go out at the
    // rate where the first answer came, before advance() changes it.
    if (m_candidate) {
        address = m_candidate->address;
        request = modbus::measurementReadRequest(quint8(address), readings::MeasuredRegisters);
    } else if (m_phase == Phase::AddressRead) {
        request = modbus::addressReadRequest();
    } else {
        address = m_address;
        request = modbus::measurementReadRequest(quint8(address), readings::MeasuredRegisters);
    }
    emitProgress(address);
    // A watcher of the progress may have cancelled.
    if (!isRunning())
        return;
    if (!m_line->send(request))
        end(Outcome::PortLost,
            QStringLiteral("%1: a request is still open").arg(m_settings.device));
}

void DeviceScanner::onAnswered(const readings::Transaction &transaction)
{
    if (!isRunning())
        return;
    // The port went away; lost() follows with the reason.
    if (transaction.status == readings::TransactionStatus::PortClosed)
        return;
    ++m_triesDone;
    if (m_candidate)
        onConfirmation(transaction);
    else if (m_phase == Phase::AddressRead)
        onAddressRead(transaction);
    else
        onRead(transaction);
    // A watcher of a find may have cancelled.
    if (!isRunning())
        return;
    // A candidate set just now holds the position, so the next request is its confirmation. A
    // silent try, a fault or a finished confirmation leaves none, and the scan moves on.
    if (!m_candidate && !advance()) {
        end(Outcome::Done);
        return;
    }
    sendNext();
}

void DeviceScanner::onAddressRead(const readings::Transaction &transaction)
{
    // Silence is the normal result where nobody listens, so it is not listed as a fault.
    if (transaction.status == readings::TransactionStatus::NoReply)
        return;
    if (transaction.status != readings::TransactionStatus::Ok) {
        addFault(ScanFault::Kind::BadAnswer, 0, FoundBy::AddressRead, transaction);
        return;
    }
    const int address = modbus::reportedAddress(transaction.reply);
    if (address == 0) {
        addFault(ScanFault::Kind::NoSuchAddress, 0, FoundBy::AddressRead, transaction);
        return;
    }
    // The reported address is not held against firstAddress and lastAddress: with a sweep of 1 to
    // 35, an instrument reporting 200 is still confirmed and listed.
    m_candidate = Candidate{address, FoundBy::AddressRead};
}

void DeviceScanner::onRead(const readings::Transaction &transaction)
{
    if (transaction.status == readings::TransactionStatus::NoReply)
        return;
    if (!readings::isSoundRead(transaction.status)) {
        addFault(ScanFault::Kind::BadAnswer, m_address, FoundBy::MeasurementRead, transaction);
        return;
    }
    m_candidate = Candidate{m_address, FoundBy::MeasurementRead};
}

void DeviceScanner::onConfirmation(const readings::Transaction &transaction)
{
    const Candidate candidate = *m_candidate;
    // Copied and cleared before any signal goes out; left set, it would make onAnswered() ask for
    // the same confirmation again instead of advancing.
    m_candidate.reset();
    if (!readings::isSoundRead(transaction.status)) {
        addFault(ScanFault::Kind::Unconfirmed, candidate.address, candidate.foundBy, transaction);
        return;
    }
    ScanHit hit;
    hit.baudRate = m_line->baudRate();
    hit.address = candidate.address;
    hit.foundBy = candidate.foundBy;
    if (std::optional<readings::Reading> reading =
            readings::readingFor(transaction, readings::DecodeSettings()))
        hit.reading = std::move(*reading);
    // Stored before the signal, so hits() already holds it for watchers and rateFound() takes this
    // rate out of a sweep not yet begun.
    m_hits.push_back(hit);
    emit deviceFound(hit);
}

bool DeviceScanner::advance()
{
    for (;;) {
        if (m_phase == Phase::AddressRead) {
            if (++m_rateIndex >= m_rates.size()) {
                m_phase = Phase::Sweep;
                // One before the first rate, since the search below increments before it looks.
                // The negative index also keeps the address step from running before a rate is
                // chosen.
                m_rateIndex = -1;
                continue;
            }
            if (switchTo(m_rates.at(m_rateIndex)))
                return true;
            continue;
        }
        // Tested before rateFound(), so a hit during the sweep does not cut it short: the
        // remaining addresses at that rate are still read.
        if (m_rateIndex >= 0 && m_address < m_settings.lastAddress) {
            ++m_address;
            return true;
        }
        // The next rate where the address read found nobody.
        do {
            ++m_rateIndex;
        } while (m_rateIndex < m_rates.size() &&
                 (rateFound(m_rates.at(m_rateIndex)) ||
                  m_refusedRates.contains(m_rates.at(m_rateIndex))));
        if (m_rateIndex >= m_rates.size())
            return false;
        m_address = m_settings.firstAddress;
        if (switchTo(m_rates.at(m_rateIndex)))
            return true;
        // Refused: its remaining addresses are skipped with it.
        m_address = m_settings.lastAddress;
    }
}

bool DeviceScanner::rateFound(int baudRate) const
{
    for (const ScanHit &hit : m_hits)
        if (hit.baudRate == baudRate)
            return true;
    return false;
}

bool DeviceScanner::switchTo(int baudRate)
{
    // Setting the same rate again would clear the input and restart the line's quiet time for
    // nothing.
    if (m_line->baudRate() == baudRate)
        return true;
    if (m_line->setBaudRate(baudRate))
        return true;
    if (!m_refusedRates.contains(baudRate))
        m_refusedRates.append(baudRate);
    return false;
}

void DeviceScanner::addFault(ScanFault::Kind kind, int address, FoundBy askedBy,
                             const readings::Transaction &transaction)
{
    ScanFault fault;
    fault.kind = kind;
    fault.baudRate = m_line->baudRate();
    fault.address = address;
    fault.askedBy = askedBy;
    fault.status = transaction.status;
    fault.exceptionCode = transaction.exceptionCode;
    fault.reply = transaction.reply;
    m_faults.push_back(fault);
    emit faultFound(fault);
}

void DeviceScanner::emitProgress(int address)
{
    const std::pair<int, qint64> left = remaining();
    ScanProgress p;
    p.baudRate = m_line->baudRate();
    p.address = address;
    p.confirming = m_candidate.has_value();
    p.triesDone = m_triesDone;
    // The total is an estimate that moves with the finds. With four rates and addresses 1 to 35 it
    // starts at 4 + 4 * 35 = 144; an answer to the first address read adds a confirmation, 145;
    // once confirmed, that rate's sweep drops out, leaving 2 done + 3 + 3 * 35 = 110.
    p.triesTotal = m_triesDone + left.first;
    // Rounded up, so 1 µs left still shows as 1 ms.
    p.remainingMs = (left.second + 999) / 1000;
    emit progress(p);
}

std::pair<int, qint64> DeviceScanner::remaining() const
{
    const int allowance = m_settings.allowanceMs;
    const int addresses = m_settings.lastAddress - m_settings.firstAddress + 1;
    int tries = 0;
    qint64 us = 0;
    const auto addReads = [&](int rate, int count) {
        tries += count;
        us += count * modbus::tryTimeUs(modbus::measurementReplyLength(readings::MeasuredRegisters),
                                        rate, allowance);
    };
    const auto toSweep = [&](int rate) {
        return !rateFound(rate) && !m_refusedRates.contains(rate);
    };
    if (m_candidate)
        addReads(m_line->baudRate(), 1);
    if (m_phase == Phase::AddressRead) {
        // With a candidate waiting, the address read at the current rate is already done, so
        // counting starts at the next one.
        for (int i = m_rateIndex + (m_candidate ? 1 : 0); i < m_rates.size(); ++i) {
            if (m_refusedRates.contains(m_rates.at(i)))
                continue;
            ++tries;
            us += modbus::tryTimeUs(modbus::AddressReadReplyLength, m_rates.at(i), allowance);
        }
        for (const int rate : m_rates)
            if (toSweep(rate))
                addReads(rate, addresses);
        return {tries, us};
    }
    // At address 10 of 35 with no candidate, 26 reads remain, the current one included. With a
    // candidate, address 10 has been read: 25 remain here and the confirmation was added above.
    if (m_rateIndex >= 0 && m_rateIndex < m_rates.size())
        addReads(m_rates.at(m_rateIndex),
                 m_settings.lastAddress - m_address + (m_candidate ? 0 : 1));
    for (int i = m_rateIndex + 1; i < m_rates.size(); ++i)
        if (toSweep(m_rates.at(i)))
            addReads(m_rates.at(i), addresses);
    return {tries, us};
}

void DeviceScanner::end(Outcome outcome, const QString &error)
{
    if (!isRunning())
        return;
    // Set before the signals and the close, so a call back into end() or cancel() from them
    // returns at once and the first outcome stands.
    m_outcome = outcome;
    m_error = error;
    m_candidate.reset();
    if (outcome == Outcome::Done) {
        ScanProgress p;
        p.baudRate = m_line->baudRate();
        p.triesDone = m_triesDone;
        p.triesTotal = m_triesDone;
        emit progress(p);
    }
    m_line->close();
    emit finished();
}
