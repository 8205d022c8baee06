#pragma once

#include "serial/serialdevice.h"

#include <QString>

#include <optional>

class QTcpSocket;

// Where a serial-to-Ethernet gateway listens: tcp://HOST:PORT.
struct TcpEndpoint
{
    QString host;
    quint16 port = 0;

    // tcp://HOST:PORT, with an IPv6 host in brackets.
    QString url() const;
};

// A serial device on the far side of a gateway that carries the RTU frames
// unchanged over TCP (no Modbus TCP header). The gateway owns the line and
// its rate, so setBaudRate() changes nothing. open() connects within a
// bounded time; a connection that goes away later is reported as lost(),
// like an adapter pulled out, and open() may be called again to reconnect.
class TcpDevice : public SerialDevice
{
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeoutMs = 3000;

    explicit TcpDevice(QObject *parent = nullptr, int connectTimeoutMs = DefaultConnectTimeoutMs);
    ~TcpDevice() override;

    // Whether a port name is meant for this device (it starts with tcp://).
    static bool isTcpName(const QString &name);
    // Reads tcp://HOST:PORT; on failure the error says what is allowed.
    static std::optional<TcpEndpoint> parseName(const QString &name, QString *error);

    // name is tcp://HOST:PORT; the rate is not used. Waits at most the connect
    // time-out (a host name is looked up by the system's resolver first).
    bool open(const QString &name, int baudRate) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baudRate) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    void clearInput() override;
    void clearOutput() override;
    QString openError() const override { return m_openError; }

private:
    void onGone(quint64 session, const QString &reason);

    QTcpSocket *m_socket;
    int m_connectTimeoutMs;
    // Counts connections, so that a loss queued for an earlier one is ignored.
    quint64 m_session = 0;
    bool m_open = false;
    QString m_openError;
};
