/*
 * Runs the simulated instruments on a pseudo-terminal, driven by Qt's event loop. Bytes read from
 * the master side pass through the framer to the bus, and its answers through the fault mode into
 * a queue ordered by due time, from which sendDue() moves them to the output buffer. Times are
 * absolute monotonic microseconds, and m_lastDueUs makes each answer wait for the one before.
 * openLine() and closeLine() set up and clear the line's state; since handling a request can hang
 * up, code that calls handleFrame() checks the line afterwards. Text commands change the fault
 * mode, the values or the line.
 */
#include "simulator.h"

#include "rtucrc.h"

#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr int ReadChunk = 4096;
// Answers that the far end does not read are lost beyond this, as on a real line.
constexpr int MaxPendingOutput = 64 * 1024;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

constexpr quint8 MaxBusAddress = 247;

// The answer as the next bus address would send it: after the request's
// address, or after the instrument's own for the shared one; 247 wraps to 1.
QByteArray fromNextAddress(const QByteArray &reply, quint8 ownAddress)
{
    const auto address = static_cast<quint8>(reply.at(0));
    // An answer sent from the shared address 0xFA has no next bus address, so the instrument's own
    // takes its place. For base 246 the sum below gives 246 % 247 + 1 = 247, for 247 it gives 0 +
    // 1 = 1.
    const quint8 base = address >= 1 && address <= MaxBusAddress ? address : ownAddress;
    // Cuts off the two CRC bytes; a new CRC over the changed address leaves the address as the
    // only thing wrong.
    QByteArray body = reply.left(reply.size() - 2);
    body[0] = static_cast<char>(base % MaxBusAddress + 1);
    return rtucrc::withCrc(body);
}

// A read answer with every register 0xFFFF, as with both probes broken;
// exceptions and other answers stay as they are.
QByteArray withAllOnes(const QByteArray &reply)
{
    // Five bytes are address, function, byte count and CRC, the least that has a count to read. An
    // exception is five bytes long too, but its function byte has the top bit set, 0x83 for a
    // read, and so is returned unchanged.
    if (reply.size() < 5 || static_cast<quint8>(reply.at(1)) != 0x03)
        return reply;
    // The length follows the answer's own count: for two registers it is 4, giving 3 + 4 bytes and
    // a new CRC.
    const int dataBytes = static_cast<quint8>(reply.at(2));
    return rtucrc::withCrc(reply.left(3) + QByteArray(dataBytes, char(0xFF)));
}

} // namespace

Simulator::Simulator(const SimOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_bus(options.addresses, options.temperature, options.humidity, options.answerAddressRead),
      m_pty(options.linkPath), m_fault(options.fault)
{
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_silenceTimer, &QTimer::timeout, this, &Simulator::onSilence);
    // QTimer counts whole milliseconds from now, while a timerfd takes an absolute time in finer
    // steps. It has to run on CLOCK_MONOTONIC, the clock that monotonicUs() reads, as the due
    // times are passed to it unchanged.
    m_replyTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_replyTimerFd >= 0) {
        m_replyNotifier = new QSocketNotifier(m_replyTimerFd, QSocketNotifier::Read, this);
        connect(m_replyNotifier, &QSocketNotifier::activated, this, &Simulator::onReplyTimer);
    }
}

Simulator::~Simulator()
{
    // Must come first: closeLine() disarms the reply timer and so needs its descriptor still open.
    closeLine();
    delete m_replyNotifier;
    if (m_replyTimerFd >= 0)
        ::close(m_replyTimerFd);
}

// Takes an absolute time as given by monotonicUs(). One that has already passed makes the timer
// expire at once, so an answer that became due in the meantime is not stuck.
void Simulator::armReplyTimer(qint64 dueUs)
{
    itimerspec when{};
    if (dueUs > 0) {
        // For example 2500000 us becomes 2 s and 500000000 ns.
        when.it_value.tv_sec = dueUs / 1000000;
        when.it_value.tv_nsec = (dueUs % 1000000) * 1000;
    }
    // A zero time disarms it.
    ::timerfd_settime(m_replyTimerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void Simulator::onReplyTimer()
{
    // Reading the count clears the descriptor; left unread, it would wake the notifier again and
    // again.
    quint64 expirations = 0;
    // EAGAIN means that the timer was set anew or disarmed after the wake-up. Going on is
    // harmless, as sendDue() compares the times itself.
    if (::read(m_replyTimerFd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
        return;
    sendDue();
}

bool Simulator::start(QString *error)
{
    // The log comes before the line, so a path that cannot be written fails before a
    // pseudo-terminal is opened. An existing log is overwritten.
    if (!m_options.logTimesPath.isEmpty()) {
        m_timeLog.setFileName(m_options.logTimesPath);
        if (!m_timeLog.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            *error = QStringLiteral("cannot write %1: %2")
                         .arg(m_options.logTimesPath, m_timeLog.errorString());
            return false;
        }
    }
    return openLine(error);
}

void Simulator::shutdown()
{
    // Later calls do nothing, so the closing counters are printed once.
    if (m_shutDown)
        return;
    m_shutDown = true;
    closeLine();
    say(statsLine());
}

// Also serves reopen while a line is up: the old line goes first, along with answers still queued
// on it. If opening fails, the line stays closed. Counters, fault mode and instrument values carry
// over.
bool Simulator::openLine(QString *error)
{
    closeLine();
    if (!m_pty.open(error))
        return false;
    m_framer.reset();
    m_silenceTimer.stop();
    m_lastLineBaud = -1; // a new line starts at its default speed
    m_readNotifier = new QSocketNotifier(m_pty.masterFd(), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Simulator::readLine);
    m_writeNotifier = new QSocketNotifier(m_pty.masterFd(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Simulator::flushOutput);
    if (m_pty.linkPath().isEmpty())
        say(QStringLiteral("th5061e-sim: ready %1").arg(m_pty.slaveName()));
    else
        say(QStringLiteral("th5061e-sim: ready %1 -> %2").arg(m_pty.linkPath(), m_pty.slaveName()));
    return true;
}

void Simulator::closeLine()
{
    // Notifiers go before the descriptor they watch.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    armReplyTimer(0);
    m_silenceTimer.stop();
    m_queue.clear();
    // A due time left from this line would hold back the first answer on the next one.
    m_lastDueUs = 0;
    m_output.clear();
    m_pty.close();
}

void Simulator::hangup()
{
    closeLine();
    say(QStringLiteral("th5061e-sim: hangup"));
}

void Simulator::readLine()
{
    char buffer[ReadChunk];
    // One read per wake-up; if more is waiting, the notifier fires again.
    const ssize_t n = ::read(m_pty.masterFd(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // Cannot happen while the slave is held open; if it does, stop
        // watching instead of spinning on a dead descriptor.
        complain(QStringLiteral("th5061e-sim: the pseudo-terminal failed; hanging up"));
        hangup();
        return;
    }
    // Checked after the read on purpose: bytes left in the pseudo-terminal would keep waking the
    // notifier and would be answered once the rate matched.
    if (!atLineBaud()) {
        // Bytes sent at another rate reach a real instrument as noise it cannot frame.
        m_framer.reset();
        m_silenceTimer.stop();
        return;
    }
    // Taken once, before any handling, so all frames of this chunk count from the same moment.
    const qint64 receivedUs = monotonicUs();
    m_lastChunkUs = receivedUs;
    const QList<QByteArray> frames = m_framer.feed(QByteArray(buffer, static_cast<int>(n)));
    for (const QByteArray &frame : frames) {
        handleFrame(frame, receivedUs);
        // handleFrame() hangs up in the hangup fault mode; the frames after that one belong to a
        // line that is gone.
        if (!m_pty.isOpen())
            return;
    }
    // Each chunk starts the wait afresh, so the silence is counted from the latest bytes.
    if (m_framer.hasPending())
        m_silenceTimer.start(silenceMs());
    else
        m_silenceTimer.stop();
}

void Simulator::onSilence()
{
    if (!m_pty.isOpen())
        return;
    const QList<QByteArray> frames = m_framer.silence();
    for (const QByteArray &frame : frames) {
        // The request ended with its last chunk, not when the timer ran out, so the wait for
        // silence does not push the answer back.
        handleFrame(frame, m_lastChunkUs);
        if (!m_pty.isOpen())
            return;
    }
}

int Simulator::silenceMs() const
{
    // The paced rate, else the rate the tool set on its side.
    int baud = m_options.baud > 0 ? m_options.baud : m_pty.lineBaud();
    if (baud <= 0)
        baud = 9600;
    // Above 19200 baud Modbus RTU takes a fixed 1.75 ms.
    const qint64 us = baud > 19200 ? 1750 : (qint64(35) * 1000000 + baud - 1) / baud;
    // Rounds up, as above, so the wait is not shorter than the silence: at 9600 baud 35 bits take
    // 3646 us and give 4 ms, and the fixed 1750 us give 2 ms.
    return int((us + 999) / 1000);
}

bool Simulator::atLineBaud()
{
    if (m_options.lineBaud <= 0)
        return true;
    // Said once per change, so a test or a user sees why the line went quiet.
    const int baud = m_pty.lineBaud();
    // openLine() sets the last rate to -1, which is no real rate, so the first bytes on a new line
    // report it as well. A change shows only when bytes arrive, since readLine() makes the check.
    if (baud != m_lastLineBaud) {
        m_lastLineBaud = baud;
        if (baud == m_options.lineBaud)
            say(QStringLiteral("th5061e-sim: line at %1 baud; answering").arg(baud));
        else
            say(QStringLiteral("th5061e-sim: line at %1 baud, not %2; not answering")
                    .arg(baud)
                    .arg(m_options.lineBaud));
    }
    return baud == m_options.lineBaud;
}

void Simulator::handleFrame(const QByteArray &frame, qint64 receivedUs)
{
    // Exception mode has to branch off before handle(), where requests are carried out. The other
    // modes act on finished answers, so even in silent mode the request is still handled.
    const InstrumentBus::Outcome outcome =
        m_fault.kind == FaultMode::Kind::Exception
            ? m_bus.refuse(frame, static_cast<quint8>(m_fault.exceptionCode))
            : m_bus.handle(frame);
    if (!outcome.forUs)
        return;
    ++m_received;
    logRequest(frame, receivedUs);
    // A request can count as received and still have no answer, as the address query does with
    // --no-broadcast-read. It then does not trigger the hangup mode either.
    if (outcome.answers.isEmpty())
        return;

    switch (m_fault.kind) {
    case FaultMode::Kind::Silent:
        return;
    case FaultMode::Kind::Hangup:
        // One pull per request; afterwards a reopened line answers normally.
        m_fault = FaultMode();
        hangup();
        return;
    default:
        break;
    }
    // On a real line the request's last byte lands only after its own wire
    // time; a pseudo-terminal delivers it at once.
    const qint64 arrivedUs = receivedUs + bitTimeUs(qint64(frame.size()) * 10);
    for (const InstrumentBus::Answer &answer : outcome.answers) {
        // Adds to the delay of the late mode, which schedule() puts on top for all instruments.
        const qint64 ownLateUs = qint64(m_options.lateAddresses.value(answer.ownAddress, 0)) * 1000;
        schedule(spoil(answer.reply, answer.ownAddress), arrivedUs + ownLateUs);
        // Has to follow schedule(), because the noise is timed from the end of the answer just
        // queued.
        if (m_fault.kind == FaultMode::Kind::Noise)
            scheduleNoise();
    }
}

// Changes only what is sent; delays and noise are left to the scheduling methods. Silent and
// Hangup have already returned in handleFrame(). With no default case, a compiler can warn about a
// kind that is not listed.
QByteArray Simulator::spoil(const QByteArray &reply, quint8 ownAddress)
{
    switch (m_fault.kind) {
    case FaultMode::Kind::None:
    case FaultMode::Kind::Late:
    case FaultMode::Kind::Silent:
    case FaultMode::Kind::Hangup:
    case FaultMode::Kind::Exception: // already the answer
    case FaultMode::Kind::Noise:     // follows the answer
        break;
    case FaultMode::Kind::BadCrc: {
        QByteArray spoiled = reply;
        // Flipping all eight bits always changes the byte, for example 0x3A to 0xC5, so the CRC
        // cannot match by chance.
        spoiled[spoiled.size() - 1] = static_cast<char>(spoiled.at(spoiled.size() - 1) ^ 0xFF);
        return spoiled;
    }
    case FaultMode::Kind::Garbage:
        return pseudoRandomBytes(FaultMode::GarbageLength);
    case FaultMode::Kind::Short:
        return reply.left(FaultMode::ShortLength);
    case FaultMode::Kind::WrongAddress:
        return fromNextAddress(reply, ownAddress);
    case FaultMode::Kind::AllOnes:
        return withAllOnes(reply);
    }
    return reply;
}

void Simulator::schedule(const QByteArray &bytes, qint64 receivedUs)
{
    const qint64 late = m_fault.kind == FaultMode::Kind::Late ? qint64(m_fault.lateMs) * 1000 : 0;
    // The line carries one answer at a time: a paced answer starts after the previous one.
    if (m_options.turnaroundUs) {
        // Handed over as the last byte lands; the next answer still keeps the silence.
        const qint64 startUs = qMax(receivedUs + *m_options.turnaroundUs + late, m_lastDueUs);
        const qint64 dueUs = startUs + bitTimeUs(qint64(bytes.size()) * 10);
        // With --baud 9600 and a turnaround of 2 ms, a 9-byte answer is due 2000 + 9375 = 11375 us
        // after the request's arrival, and the next one may start 3646 us later, at 15021.
        m_lastDueUs = dueUs + bitTimeUs(35);
        m_queue.push_back(PendingReply{dueUs, bytes, true});
        sendDue();
        return;
    }
    // Here the silence is part of the answer's own time: 9 bytes at 9600 baud are 90 + 35 bits,
    // due after 13021 us. Without --baud the wire time is 0 and the answer is due at its start.
    const qint64 startUs = qMax(receivedUs + late, m_lastDueUs);
    const qint64 dueUs = startUs + wireTimeUs(bytes.size());
    m_lastDueUs = dueUs;
    // Due times never run backwards, as each start is at least m_lastDueUs, so appending keeps the
    // queue sorted.
    m_queue.push_back(PendingReply{dueUs, bytes, true});
    sendDue();
}

void Simulator::scheduleNoise()
{
    // The + 1 makes the largest length possible too.
    const int count = FaultMode::MinNoiseLength +
                      static_cast<int>(nextPseudoRandom() %
                                       (FaultMode::MaxNoiseLength - FaultMode::MinNoiseLength + 1));
    // Loose bytes, not a frame: no silence after them, but a gap before them
    // when paced, so they stand apart from the answer.
    const qint64 gapUs = m_options.baud > 0 ? FaultMode::NoiseGapUs : 0;
    const qint64 dueUs = m_lastDueUs + gapUs + bitTimeUs(qint64(count) * 10);
    m_lastDueUs = dueUs;
    m_queue.push_back(PendingReply{dueUs, pseudoRandomBytes(count), false});
    sendDue();
}

void Simulator::sendDue()
{
    const qint64 now = monotonicUs();
    while (!m_queue.empty() && m_queue.front().dueUs <= now) {
        // Bytes that do not fit are dropped whole, and a dropped answer is not counted. Noise has
        // isAnswer false and is never counted.
        if (m_output.size() + m_queue.front().bytes.size() <= MaxPendingOutput) {
            m_output.append(m_queue.front().bytes);
            if (m_queue.front().isAnswer)
                ++m_answered;
        }
        m_queue.pop_front();
    }
    flushOutput();
    // Always set for the front entry, the earliest one. An empty queue needs no disarming, as a
    // leftover expiry finds nothing due.
    if (!m_queue.empty())
        armReplyTimer(m_queue.front().dueUs);
}

void Simulator::flushOutput()
{
    while (!m_output.isEmpty() && m_pty.isOpen()) {
        const ssize_t n = ::write(m_pty.masterFd(), m_output.constData(), m_output.size());
        if (n > 0) {
            // A write may take only part of the buffer; the rest is tried again at once.
            m_output.remove(0, static_cast<int>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The rest stays in m_output until the notifier reports room.
            break;
        }
    }
    // Watch for room only while something waits, so a full line does not spin.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_output.isEmpty());
}

void Simulator::logRequest(const QByteArray &frame, qint64 receivedUs)
{
    if (!m_timeLog.isOpen())
        return;
    // Logs when the bytes were read, without the wire time that --baud adds for the answer.
    m_timeLog.write(QStringLiteral("%1 %2\n").arg(receivedUs).arg(hex(frame)).toLatin1());
    // Written out per request, so the log can be followed while the simulator runs.
    m_timeLog.flush();
}

QByteArray Simulator::pseudoRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Each byte is the top eight bits of one step of the generator.
    for (char &byte : bytes)
        byte = static_cast<char>(nextPseudoRandom() >> 24);
    return bytes;
}

quint32 Simulator::nextPseudoRandom()
{
    // A fixed xorshift sequence: reproducible bursts from run to run.
    m_garbageState ^= m_garbageState << 13;
    // The state must never be zero, as shifts and XOR would then yield zero for ever. A nonzero
    // state cannot become zero.
    m_garbageState ^= m_garbageState >> 17;
    m_garbageState ^= m_garbageState << 5;
    return m_garbageState;
}

qint64 Simulator::wireTimeUs(int byteCount) const
{
    // 8N1 is ten bits a byte; the frame ends with 3.5 characters of silence.
    return bitTimeUs(qint64(byteCount) * 10 + 35);
}

qint64 Simulator::bitTimeUs(qint64 bits) const
{
    if (m_options.baud <= 0)
        return 0;
    // Rounds up, so a time is never too short: 80 bits at 9600 baud take 8334 us, not 8333.
    // Without --baud the result is 0, which is what lets answers go out at once.
    return (bits * 1000000 + m_options.baud - 1) / m_options.baud;
}

QString Simulator::statsLine() const
{
    return QStringLiteral("th5061e-sim: received=%1 answered=%2").arg(m_received).arg(m_answered);
}

QString Simulator::stateLine() const
{
    return QStringLiteral("th5061e-sim: address=%1 limits=%2 fault=%3 line=%4")
        .arg(m_bus.addresses(), m_bus.limits(), m_fault.toString(),
             m_pty.isOpen() ? QStringLiteral("open") : QStringLiteral("closed"));
}

void Simulator::executeCommand(const QString &line)
{
    const QString command =
        line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLower();
    // Keeps the case as typed, unlike the command word. Commands without arguments require this to
    // be empty, so "stats now" ends up as an unknown command.
    const QString argument = line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
    if (command.isEmpty())
        return;
    if (command == QLatin1String("fault")) {
        QString error;
        const auto mode = FaultMode::parse(argument, &error);
        if (!mode) {
            complain(QStringLiteral("th5061e-sim: ") + error);
            return;
        }
        // Applies from the next request on; answers already queued keep the content and delay they
        // were given. A mode that cannot be parsed leaves the current one in place.
        m_fault = *mode;
        say(QStringLiteral("th5061e-sim: fault %1").arg(m_fault.toString()));
    } else if (command == QLatin1String("values") || command == QLatin1String("ramp")) {
        setValues(command, argument);
    } else if (command == QLatin1String("stats") && argument.isEmpty()) {
        say(statsLine());
    } else if (command == QLatin1String("state") && argument.isEmpty()) {
        say(stateLine());
    } else if (command == QLatin1String("hangup") && argument.isEmpty()) {
        if (m_pty.isOpen())
            hangup();
        else
            complain(QStringLiteral("th5061e-sim: the line is already down; use reopen"));
    } else if (command == QLatin1String("reopen") && argument.isEmpty()) {
        QString error;
        if (!openLine(&error))
            complain(QStringLiteral("th5061e-sim: reopen failed: ") + error);
    } else if (command == QLatin1String("help") && argument.isEmpty()) {
        say(SimOptions::commandHelp());
    } else if (command == QLatin1String("quit") && argument.isEmpty()) {
        // Only asks; whoever is connected to the signal ends the program.
        emit quitRequested();
    } else {
        complain(QStringLiteral("th5061e-sim: unknown command '%1' (try help)").arg(line));
    }
}

void Simulator::setValues(const QString &command, const QString &argument)
{
    const bool ramp = command == QLatin1String("ramp");
    const QStringList words = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString usage = ramp ? QStringLiteral("ramp T H SECONDS") : QStringLiteral("values T H");
    // All words are checked before the bus is touched, so a bad command leaves the values as they
    // were.
    if (words.size() != (ramp ? 3 : 2)) {
        complain(QStringLiteral("th5061e-sim: %1 takes %2").arg(command, usage));
        return;
    }
    // The values as hundredths, as the registers hold them.
    int hundredths[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        const double value = words[i].toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < -200.0 || value > 200.0) {
            complain(QStringLiteral("th5061e-sim: %1: '%2' is not allowed; allowed: a number "
                                    "from -200 to 200, e.g. 31.2 (%3)")
                         .arg(command, words[i], usage));
            return;
        }
        // Rounds because a product can fall just short of a whole number: 0.29 * 100 is slightly
        // below 29, and a plain cast would give 28.
        hundredths[i] = static_cast<int>(std::lround(value * 100.0));
    }
    // Stays 0 for values, which makes it a ramp that takes no time.
    qint64 durationMs = 0;
    if (ramp) {
        bool ok = false;
        const double seconds = words[2].toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
            complain(QStringLiteral("th5061e-sim: ramp: '%1' is not allowed; allowed: seconds "
                                    "from 0 to 86400, e.g. 10 (%2)")
                         .arg(words[2], usage));
            return;
        }
        durationMs = static_cast<qint64>(std::llround(seconds * 1000.0));
    }
    m_bus.rampTo(hundredths[0], hundredths[1], durationMs);
    say(QStringLiteral("th5061e-sim: %1 %2").arg(command, words.join(QLatin1Char(' '))));
}

qint64 Simulator::monotonicUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Simulator::say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is held back in a buffer, so without the flush a program waiting for the
    // ready line would not see it.
    std::fflush(stdout);
}

void Simulator::complain(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
