#pragma once

#include "mqttbroker.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

#include <algorithm>

// socat between a TCP port of its own on 127.0.0.1 and another end, for one
// connection: a serial-to-Ethernet gateway in front of a pseudo-terminal, or a
// network path to a broker that a test can freeze (SIGSTOP) and cut (SIGKILL).
class SocatRelay
{
public:
    static QString whyNot()
    {
        return testbroker::tool(QStringLiteral("socat")).isEmpty()
                   ? QStringLiteral("socat not installed (Debian: apt-get install socat; "
                                    "./test.sh installs it)")
                   : QString();
    }
    // The other end: a pseudo-terminal's bytes as they are, or a TCP port.
    static QString serialEnd(const QString &pty)
    {
        return QStringLiteral("FILE:%1,raw,echo=0").arg(pty);
    }
    static QString tcpEnd(quint16 port) { return QStringLiteral("TCP:127.0.0.1:%1").arg(port); }

    SocatRelay()
    {
        m_process.setProgram(testbroker::tool(QStringLiteral("socat")));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~SocatRelay() { cut(); }
    SocatRelay(const SocatRelay &) = delete;
    SocatRelay &operator=(const SocatRelay &) = delete;

    // Listens on a free port the first time, on the same one after stop() or cut().
    bool start(const QString &otherEnd)
    {
        if (m_port == 0)
            m_port = testbroker::freePort();
        m_log.clear();
        m_process.setArguments(
            {QStringLiteral("-d"), QStringLiteral("-d"),
             QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(m_port), otherEnd});
        m_process.start();
        if (!m_process.waitForStarted(testbroker::WaitMs))
            return false;
        // Probing the port would take socat's one connection; its log says when.
        const QDeadlineTimer deadline(testbroker::WaitMs);
        while (!m_log.contains(QLatin1String("listening on"))) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            m_log += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }
    // Ends it as an unplugged gateway would: SIGTERM, then SIGKILL if it stays.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(testbroker::WaitMs))
            m_process.kill();
        m_process.waitForFinished(testbroker::WaitMs);
    }
    void freeze() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    // SIGKILL: what it holds, frozen or not, never goes on.
    void cut()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(testbroker::WaitMs);
    }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_log;
};
