#pragma once

#include "serial/serialdevice.h"

// Passes everything to the real device and counts the writes that went out.
class CountingDevice : public SerialDevice
{
    Q_OBJECT
public:
    explicit CountingDevice(SerialDevice *inner);

    bool open(const QString &name, int baudRate) override { return m_inner->open(name, baudRate); }
    void close() override { m_inner->close(); }
    bool isOpen() const override { return m_inner->isOpen(); }
    bool setBaudRate(int baudRate) override { return m_inner->setBaudRate(baudRate); }
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override { return m_inner->readAll(); }
    void clearInput() override { m_inner->clearInput(); }
    void clearOutput() override { m_inner->clearOutput(); }

    int writes() const { return m_writes; }

private:
    SerialDevice *m_inner;
    int m_writes = 0;
};
