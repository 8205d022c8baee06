#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The raw byte pipe under the comm port: a real serial port or a test fake.
// Thresholds and event codes live above this, so a fake only moves bytes.
class SerialDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialDevice() override = default;

    virtual bool open(const QString &name, int baudRate) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool setBaudRate(int baudRate) = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QByteArray readAll() = 0;
    virtual void clearInput() = 0;
    virtual void clearOutput() = 0;
    // Why the last open failed, in words for a person; empty when unknown.
    virtual QString openError() const { return QString(); }

signals:
    void readyRead();
    // The device is gone; it has already been closed.
    void lost(const QString &reason);
    // A recoverable line error; the device stays open.
    void lineError(const QString &reason);
};
