#pragma once

#include "tests/support/portholder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

// A local mosquitto broker and mosquitto_sub subscribers for the logger's
// MQTT tests, on 127.0.0.1 only, each broker with a config of its own in a
// scratch folder.
namespace testbroker {

constexpr int WaitMs = 10000;

inline QString tool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

// Why the MQTT tests cannot run here; empty when they can.
inline QString whyNot()
{
    QStringList missing;
    for (const char *name : {"mosquitto", "mosquitto_sub", "mosquitto_pub", "mosquitto_passwd"}) {
        if (tool(QLatin1String(name)).isEmpty())
            missing << QLatin1String(name);
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("%1 not installed (Debian: apt-get install mosquitto "
                          "mosquitto-clients; ./test.sh installs them)")
        .arg(missing.join(QStringLiteral(", ")));
}

// A port on 127.0.0.1 that was free a moment ago.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

class Broker
{
public:
    Broker()
    {
        m_process.setProgram(tool(QStringLiteral("mosquitto")));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~Broker() { kill(); }
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Users and passwords for a password file; none: anonymous clients allowed.
    void addUser(const QString &user, const QString &password)
    {
        m_users << qMakePair(user, password);
    }
    // Lines for the listener, e.g. its certificate files.
    void addListenerConfig(const QStringList &lines) { m_listenerConfig << lines; }
    // A port of the test's choosing instead of a free one.
    void setPort(quint16 port) { m_port = port; }
    // Keeps retained messages and sessions across a restart.
    void setPersistent(bool persistent) { m_persistent = persistent; }

    // Starts on a free port the first time and on the same port again after
    // stop(); waits until it listens.
    bool start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (m_port == 0)
            m_port = freePort();
        QStringList config{QStringLiteral("listener %1 127.0.0.1").arg(m_port)};
        config << m_listenerConfig
               << QStringList{QStringLiteral("log_dest stderr"), QStringLiteral("log_type error"),
                              QStringLiteral("log_type warning"), QStringLiteral("log_type notice"),
                              QStringLiteral("log_type information")};
        // Run as the test's own user: as root mosquitto would switch to its
        // own and lose the scratch folder.
        if (const passwd *self = ::getpwuid(::geteuid()))
            config << QStringLiteral("user %1").arg(QString::fromLocal8Bit(self->pw_name));
        if (m_users.isEmpty()) {
            config << QStringLiteral("allow_anonymous true");
        } else {
            const QString file = m_dir.filePath(QStringLiteral("passwords"));
            QFile::remove(file);
            for (const auto &[user, password] : m_users) {
                QProcess passwd;
                QStringList arguments{QStringLiteral("-b")};
                if (!QFile::exists(file))
                    arguments << QStringLiteral("-c");
                passwd.start(tool(QStringLiteral("mosquitto_passwd")),
                             arguments + QStringList{file, user, password});
                if (!passwd.waitForFinished(WaitMs) || passwd.exitCode() != 0)
                    return fail(QStringLiteral("mosquitto_passwd failed: ") +
                                QString::fromLocal8Bit(passwd.readAllStandardError()));
            }
            config << QStringLiteral("allow_anonymous false")
                   << QStringLiteral("password_file %1").arg(file);
        }
        if (m_persistent)
            config << QStringLiteral("persistence true")
                   << QStringLiteral("persistence_location %1/").arg(m_dir.path());
        const QString configFile = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile out(configFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(config.join(QLatin1Char('\n')).toUtf8() + '\n') < 0)
            return fail(QStringLiteral("cannot write ") + configFile);
        out.close();

        m_log.clear();
        m_process.setArguments({QStringLiteral("-c"), configFile});
        m_held.release();
        m_process.start();
        if (!m_process.waitForStarted(WaitMs))
            return fail(m_process.errorString());
        if (!waitForLog(QStringLiteral(" running")))
            return fail(QStringLiteral("no 'running' line; log: ") + m_log);
        return true;
    }
    // SIGTERM, as a service manager stops it; waits for the end.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        const bool ended = m_process.waitForFinished(WaitMs);
        m_log += QString::fromLocal8Bit(m_process.readAll());
        if (ended)
            m_held.hold(m_port);
        return ended;
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        if (m_process.waitForFinished(WaitMs))
            m_held.hold(m_port);
    }

    // Waits until the broker's log shows text containing needle.
    bool waitForLog(const QString &needle, int timeoutMs = WaitMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            m_log += QString::fromLocal8Bit(m_process.readAll());
            if (m_log.contains(needle))
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

    quint16 port() const { return m_port; }
    QString url(const QString &userInfo, const QString &prefix) const
    {
        return QStringLiteral("mqtt://") + userInfo +
               QStringLiteral("127.0.0.1:%1/%2").arg(m_port).arg(prefix);
    }
    QString folder() const { return m_dir.path(); }
    QString log()
    {
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }
    QString lastError() const { return m_error; }

private:
    bool fail(const QString &message)
    {
        m_error = message;
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    // The port while the broker is stopped, until it starts again.
    testsupport::PortHolder m_held;
    QList<QPair<QString, QString>> m_users;
    QStringList m_listenerConfig;
    bool m_persistent = false;
    QString m_log;
    QString m_error;
};

// One message through mosquitto_pub with QoS 1: back once the broker has it.
inline bool publish(quint16 port, const QString &topic, const QByteArray &payload,
                    bool retain = false)
{
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"), QString::number(port),
                          QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), topic,
                          QStringLiteral("-m"), QString::fromUtf8(payload)};
    if (retain)
        arguments << QStringLiteral("-r");
    QProcess process;
    process.start(tool(QStringLiteral("mosquitto_pub")), arguments);
    return process.waitForFinished(WaitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

struct Message
{
    bool retained = false;
    QString topic;
    QByteArray payload;
};

// mosquitto_sub on the broker, its messages collected as they come.
class Subscriber
{
public:
    Subscriber()
    {
        // Its debug lines (the SUBACK) are only seen at once with a line-buffered
        // standard output.
        const QString stdbuf = tool(QStringLiteral("stdbuf"));
        m_program = tool(QStringLiteral("mosquitto_sub"));
        if (!stdbuf.isEmpty()) {
            m_prefix = QStringList{QStringLiteral("-oL"), m_program};
            m_program = stdbuf;
        }
        m_process.setProgram(m_program);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~Subscriber()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(WaitMs);
        }
    }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // extra: e.g. -c -i ID -q 1 for a session the broker keeps. Waits for the
    // subscription to be acknowledged.
    bool start(quint16 port, const QStringList &topics, const QStringList &extra = {})
    {
        QStringList arguments{QStringLiteral("-d"),          QStringLiteral("-h"),
                              QStringLiteral("127.0.0.1"),   QStringLiteral("-p"),
                              QString::number(port),         QStringLiteral("-F"),
                              QStringLiteral("MSG|%r|%t|%p")};
        for (const QString &topic : topics)
            arguments << QStringLiteral("-t") << topic;
        m_process.setArguments(m_prefix + arguments + extra);
        m_process.start();
        return m_process.waitForStarted(WaitMs) &&
               waitFor([this] { return m_subacks > 0; }, WaitMs);
    }

    // Reads what has come; with the event loop or without it.
    QList<Message> messages()
    {
        read();
        return m_messages;
    }
    // The payloads received on one topic, in order.
    QList<QByteArray> payloads(const QString &topic)
    {
        QList<QByteArray> result;
        for (const Message &m : messages()) {
            if (m.topic == topic)
                result << m.payload;
        }
        return result;
    }
    int subacks()
    {
        read();
        return m_subacks;
    }

    bool waitFor(const std::function<bool()> &condition, int timeoutMs = WaitMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            read();
            if (condition())
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

private:
    void read()
    {
        m_partial += m_process.readAllStandardOutput();
        for (int newline = m_partial.indexOf('\n'); newline >= 0;
             newline = m_partial.indexOf('\n')) {
            const QByteArray line = m_partial.left(newline);
            m_partial.remove(0, newline + 1);
            if (line.startsWith("MSG|")) {
                const QList<QByteArray> fields = line.split('|');
                if (fields.size() < 4)
                    continue;
                // The payload may hold the separator; it is everything after the topic.
                const int payloadAt =
                    int(fields.at(0).size() + fields.at(1).size() + fields.at(2).size() + 3);
                m_messages << Message{fields.at(1) == "1", QString::fromUtf8(fields.at(2)),
                                      line.mid(payloadAt)};
            } else if (line.contains("received SUBACK")) {
                ++m_subacks;
            }
        }
    }

    QString m_program;
    QStringList m_prefix;
    QProcess m_process;
    QByteArray m_partial;
    QList<Message> m_messages;
    int m_subacks = 0;
};

} // namespace testbroker
