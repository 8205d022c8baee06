#pragma once

#include "desktop/deviceidentity.h"

#include <QObject>
#include <QTimer>

#include <functional>

// 自动重连: remembers which device the port opened; when that device goes
// away while open, looks every PollMs (only while waiting, and only while
// switched on) for the same device to come back, and then asks for the
// port to be opened again. A reopen that fails is not retried until the
// device has gone and come back once more, so a device that stays
// unusable costs one attempt, not one every PollMs.
class AutoReconnect : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollMs = 500;

    // The path a port number opens now.
    using PathFor = std::function<QString(int port)>;
    // True while a reopen must wait (e.g. a message box is open).
    using Held = std::function<bool()>;

    explicit AutoReconnect(PathFor pathFor, QString devRoot = QStringLiteral("/dev"),
                           QObject *parent = nullptr);

    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    void setHeld(Held held) { m_held = std::move(held); }

    // The port opened: this is the device to come back to.
    void opened(int port);
    // The open port's device went away.
    void lost();
    // The operator picked a port: whatever was awaited no longer is.
    void cancel();
    // A reopen ran and the port stayed closed.
    void reopenFailed();

    bool isWaiting() const;
    int port() const { return m_port; }
    const DeviceIdentity &identity() const { return m_identity; }
    const QTimer &pollTimer() const { return m_poll; }

public slots:
    // One look now.
    void check();

signals:
    // Open the port again, as a port pick does.
    void reopenDue(int port);
    void waitingChanged(bool waiting);

private:
    enum class State
    {
        Idle,
        Open,
        Lost,        // waiting for the device to come back
        AwaitingGone // a reopen failed: waiting for it to go first
    };
    void setState(State state);
    void updateTimer();

    PathFor m_pathFor;
    QString m_devRoot;
    Held m_held;
    bool m_enabled = false;
    State m_state = State::Idle;
    int m_port = 0;
    DeviceIdentity m_identity;
    QTimer m_poll;
};
