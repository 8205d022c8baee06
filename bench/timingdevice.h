#pragma once

#include "serial/serialdevice.h"

#include <cstdint>

// A serial device that passes everything through to another one and notes
// when each write was asked for and when bytes were last handed up. It lives
// only in the benchmark, so the tool itself carries no timing code.
class TimingDevice : public SerialDevice
{
    Q_OBJECT
public:
    // Takes ownership of the inner device.
    explicit TimingDevice(SerialDevice *inner, QObject *parent = nullptr);

    bool open(const QString &name, int baudRate) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baudRate) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    void clearInput() override;
    void clearOutput() override;

    // Monotonic nanoseconds, 0 before the first time.
    std::int64_t lastWriteNs() const { return m_lastWriteNs; }
    std::int64_t lastReadyReadNs() const { return m_lastReadyReadNs; }
    std::int64_t writes() const { return m_writes; }

private:
    SerialDevice *m_inner;
    std::int64_t m_lastWriteNs = 0;
    std::int64_t m_lastReadyReadNs = 0;
    std::int64_t m_writes = 0;
};
