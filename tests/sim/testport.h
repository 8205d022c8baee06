#pragma once

#include <QByteArray>
#include <QString>

// The tool's end of the simulator's line: the link opened with plain POSIX
// calls in raw mode, read with poll() and bounded waits.
class TestPort
{
public:
    TestPort() = default;
    ~TestPort();

    TestPort(const TestPort &) = delete;
    TestPort &operator=(const TestPort &) = delete;

    bool open(const QString &path, QString *error);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Sets both directions' line speed, as a serial library would; false for
    // a rate this helper does not know.
    bool setBaud(int baud);

    bool write(const QByteArray &bytes);

    // Reads until count bytes have arrived or timeoutMs has passed; returns what came.
    QByteArray read(int count, int timeoutMs);

    // Writes the request and reads up to expectedLength bytes of the answer.
    QByteArray transact(const QByteArray &request, int expectedLength, int timeoutMs = 3000);

    // Waits up to timeoutMs for the far end to vanish (hangup or read error).
    bool waitForHangup(int timeoutMs);

private:
    int m_fd = -1;
};
