/*
 * Moves an instrument to a new bus address and checks the result by reading from it, one request
 * at a time. ask() notes in m_asked what the open request is for, and onAnswered() uses that to
 * choose the next step: find the present address, write the new one, wait for the settle time,
 * then read at the new address and, failing that, at the old. m_result gathers what is learnt on
 * the way, and finish() ends a started run. Receivers of the signals may cancel at once, so
 * m_running is tested again after an emit before going on.
 */
#include "scan/addresschanger.h"

#include "modbus/instrumentframes.h"
#include "readings/quantities.h"
#include "readings/reading.h"
#include "scan/probeline.h"

#include <utility>

namespace {

bool isBusAddress(int address)
{
    return address >= modbus::FirstAddress && address <= modbus::LastBusAddress;
}

} // namespace

AddressChanger::AddressChanger(SerialDevice *device, AddressChangeSettings settings,
                               MonotonicClock clock, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_line(new ProbeLine(device, std::move(clock), this))
{
    m_line->setAllowanceMs(m_settings.allowanceMs);
    m_result.newAddress = m_settings.newAddress;
    connect(m_line, &ProbeLine::answered, this, &AddressChanger::onAnswered);
    connect(m_line, &ProbeLine::writeFailed, this, [this] {
        finish(AddressChangeResult::Outcome::PortLost,
               QStringLiteral("%1 took no write").arg(m_settings.device));
    });
    connect(m_line, &ProbeLine::lost, this, [this](const QString &reason) {
        finish(AddressChangeResult::Outcome::PortLost,
               QStringLiteral("%1 lost (%2)").arg(m_settings.device, reason));
    });
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &AddressChanger::onSettled);
}

AddressChanger::~AddressChanger()
{
    // The line is a child, deleted by QObject's destructor when this class's members are already
    // gone; nothing it emits from here on may reach them.
    disconnect(m_line, nullptr, this, nullptr);
}

readings::TransactionTracker &AddressChanger::tracker()
{
    return m_line->tracker();
}

QString AddressChanger::openError() const
{
    // The addresses come before the line's own error, in the order start() tests them.
    if (!isBusAddress(m_settings.newAddress))
        return QStringLiteral("new address %1 is not 1 to 247").arg(m_settings.newAddress);
    if (m_settings.currentAddress && !isBusAddress(*m_settings.currentAddress))
        return QStringLiteral("current address %1 is not 1 to 247").arg(*m_settings.currentAddress);
    return m_line->openError();
}

bool AddressChanger::start()
{
    // An object serves one run: m_started is not cleared, and a second call leaves the result as
    // it is.
    if (m_started)
        return false;
    m_started = true;
    // The addresses are tested first, so the port is not opened for a bad one. A failure here is
    // told by the return value and m_result; finished() is not emitted, as the run never began.
    if (!isBusAddress(m_settings.newAddress) ||
        (m_settings.currentAddress && !isBusAddress(*m_settings.currentAddress)) ||
        !m_line->open(m_settings.device, m_settings.baudRate)) {
        m_result.outcome = AddressChangeResult::Outcome::PortFailed;
        m_result.error = openError();
        return false;
    }
    m_running = true;
    emit stepChanged(Step::FindingAddress);
    // A receiver ended the run, and finished() has already been emitted; the start itself still
    // counts as done.
    if (!m_running)
        return true;
    if (m_settings.currentAddress)
        ask(Ask::GivenAddress, *m_settings.currentAddress);
    else
        ask(Ask::AddressRead);
    return true;
}

void AddressChanger::cancel()
{
    // Does nothing before start() or after the end, as finish() returns when not running.
    finish(AddressChangeResult::Outcome::Cancelled);
}

void AddressChanger::settleNow()
{
    // Cuts the wait short, and has no effect outside it. Stopping the timer keeps onSettled() from
    // running a second time.
    if (m_settle.isActive()) {
        m_settle.stop();
        onSettled();
    }
}

void AddressChanger::onSettled()
{
    if (!m_running)
        return;
    emit stepChanged(Step::Confirming);
    if (m_running)
        ask(Ask::AtNew, m_settings.newAddress);
}

void AddressChanger::ask(Ask what, int address)
{
    // Set before sending, so that the answer is matched to this request.
    m_asked = what;
    m_askedAddress = address;
    QByteArray request;
    switch (what) {
    case Ask::AddressRead:
        request = modbus::addressReadRequest();
        break;
    // The write goes to the address found, not to the address argument, so found() must have run
    // before.
    case Ask::Write:
        request = modbus::addressChangeRequest(quint8(m_result.presentAddress),
                                               quint8(m_settings.newAddress));
        break;
    // The other four questions all ask whether an instrument answers at an address, and a
    // measurement read shows that.
    default:
        request = modbus::measurementReadRequest(quint8(address), readings::MeasuredRegisters);
        break;
    }
    if (!m_line->send(request))
        finish(AddressChangeResult::Outcome::PortLost,
               QStringLiteral("%1: a request is still open").arg(m_settings.device));
}

void AddressChanger::onAnswered(const readings::Transaction &transaction)
{
    if (!m_running)
        return;
    // The port went away; lost() follows with the reason.
    if (transaction.status == readings::TransactionStatus::PortClosed)
        return;
    switch (m_asked) {
    case Ask::GivenAddress:
        if (readings::isSoundRead(transaction.status))
            found(m_askedAddress, FoundBy::MeasurementRead);
        else
            ask(Ask::AddressRead);
        // No sound answer at the given address is not the end: the instrument is then asked for
        // its address.
        return;
    case Ask::AddressRead:
        m_reported = transaction.status == readings::TransactionStatus::Ok
                         ? modbus::reportedAddress(transaction.reply)
                         : 0;
        // A reported address is not yet written to; it must first answer a measurement read. 0
        // stands for no usable report.
        if (m_reported > 0)
            ask(Ask::ConfirmFound, m_reported);
        else
            finish(AddressChangeResult::Outcome::NoInstrument);
        return;
    case Ask::ConfirmFound:
        if (readings::isSoundRead(transaction.status))
            found(m_reported, FoundBy::AddressRead);
        else
            finish(AddressChangeResult::Outcome::NoInstrument);
        return;
    case Ask::Write:
        afterWrite(transaction);
        return;
    case Ask::AtNew:
        if (readings::isSoundRead(transaction.status)) {
            m_result.answersAtNew = true;
            // A reply that cannot be decoded leaves the two texts unset, but the change still
            // counts as confirmed.
            if (const std::optional<readings::Reading> reading =
                    readings::readingFor(transaction, readings::DecodeSettings())) {
                m_result.temperature =
                    readings::valueText(*reading, readings::Quantity::Temperature);
                m_result.humidity = readings::valueText(*reading, readings::Quantity::Humidity);
            }
            // confirmTries counts all reads at the new address: with 3, the first two failures (1
            // < 3, 2 < 3) ask again and the third goes on to the old address. Even 0 gives one
            // read.
            finish(AddressChangeResult::Outcome::Changed);
        } else if (++m_triesAtNew < m_settings.confirmTries) {
            ask(Ask::AtNew, m_settings.newAddress);
        } else {
            emit stepChanged(Step::CheckingOld);
            if (m_running)
                ask(Ask::AtOld, m_result.presentAddress);
        }
        return;
    case Ask::AtOld:
        m_result.answersAtOld = readings::isSoundRead(transaction.status);
        // Whether the old address answers goes into answersAtOld and does not alter the outcome,
        // which depends on the echo alone.
        finish(m_result.echo == AddressEcho::Refused ? AddressChangeResult::Outcome::Refused
                                                     : AddressChangeResult::Outcome::NotConfirmed);
        return;
    }
}

void AddressChanger::found(int address, FoundBy foundBy)
{
    m_result.presentAddress = address;
    m_result.foundBy = foundBy;
    emit presentAddressFound(address, foundBy);
    if (!m_running)
        return;
    // Nothing to write. Past this point the old and new addresses differ, which lets afterWrite()
    // tell an echo from one or the other.
    if (address == m_settings.newAddress) {
        finish(AddressChangeResult::Outcome::SameAddress);
        return;
    }
    emit stepChanged(Step::Writing);
    if (m_running)
        ask(Ask::Write);
}

void AddressChanger::afterWrite(const readings::Transaction &transaction)
{
    const auto oldAddress = quint8(m_result.presentAddress);
    const auto newAddress = quint8(m_settings.newAddress);
    m_result.written = true;
    // The reply's bytes are compared before the status is looked at, so a matching echo counts
    // whatever the status says.
    if (modbus::isAddressChangeEcho(transaction.reply, oldAddress, newAddress)) {
        m_result.echo = AddressEcho::FromOld;
    } else if (modbus::isAddressChangeEcho(transaction.reply, newAddress, newAddress)) {
        m_result.echo = AddressEcho::FromNew;
    } else if (transaction.status == readings::TransactionStatus::Exception) {
        m_result.echo = AddressEcho::Refused;
        m_result.exceptionCode = transaction.exceptionCode;
    } else if (transaction.reply.isEmpty()) {
        m_result.echo = AddressEcho::None;
    } else {
        m_result.echo = AddressEcho::Garbled;
    }
    emit echoReceived(m_result.echo);
    if (!m_running)
        return;
    // Only a refusal skips the new address. A missing or garbled echo does not show that the write
    // failed, so those go on to settle and are decided by reading.
    if (m_result.echo == AddressEcho::Refused) {
        emit stepChanged(Step::CheckingOld);
        if (m_running)
            ask(Ask::AtOld, m_result.presentAddress);
        return;
    }
    emit stepChanged(Step::Settling);
    if (m_running)
        m_settle.start(m_settings.settleMs);
}

void AddressChanger::finish(AddressChangeResult::Outcome outcome, const QString &error)
{
    if (!m_running)
        return;
    // Cleared before closing the line and emitting, so that a late answer, a second error or a
    // cancel() from a receiver cannot end the run twice. The first outcome stands.
    m_running = false;
    m_settle.stop();
    m_result.outcome = outcome;
    m_result.error = error;
    m_line->close();
    emit finished(m_result);
}
