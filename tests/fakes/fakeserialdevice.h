#pragma once

#include "serial/serialdevice.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>

// A serial device that moves bytes only when the test says so and writes
// down every call that changes it, in order, as text:
//   "open /x/ports/COM3 9600" (a refused open ends in " -> missing",
//   " -> busy", " -> refused" or " -> already open"), "baud 19200",
//   "write 01 03 00 00 00 02 C4 0B", "clearInput", "clearOutput", "close".
// Reads (isOpen, readAll) are not written down.
class FakeSerialDevice : public SerialDevice
{
    Q_OBJECT
public:
    enum class NameState
    {
        Openable,
        Missing,
        Busy
    };

    explicit FakeSerialDevice(QObject *parent = nullptr);

    bool open(const QString &name, int baudRate) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baudRate) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    void clearInput() override;
    void clearOutput() override;

    // Every name is openable unless told otherwise.
    void setNameState(const QString &name, NameState state);
    void setDefaultNameState(NameState state);
    // Makes every open fail whatever the name.
    void setOpenFails(bool fails);
    void refuseBaudRate(int baudRate);
    void setWriteFails(bool fails);

    // Bytes arriving on the line: appended and announced with readyRead.
    // A closed device receives nothing, so they are dropped then.
    void feed(const QByteArray &bytes);
    // The device goes away: closes itself, then emits lost.
    void raiseLost(const QString &reason = QStringLiteral("device removed"));
    void raiseLineError(const QString &reason = QStringLiteral("framing error"));

    QStringList ops() const { return m_ops; }
    void clearOps() { m_ops.clear(); }
    // Every byte that went out, in order.
    QByteArray written() const { return m_written; }
    // Bytes received and not yet read.
    QByteArray pending() const { return m_pending; }
    QString openName() const { return m_name; }
    int baudRate() const { return m_baudRate; }

private:
    QStringList m_ops;
    QHash<QString, NameState> m_nameStates;
    NameState m_defaultState = NameState::Openable;
    bool m_openFails = false;
    QSet<int> m_refusedRates;
    bool m_writeFails = false;
    bool m_open = false;
    QString m_name;
    int m_baudRate = 0;
    QByteArray m_pending;
    QByteArray m_written;
};
