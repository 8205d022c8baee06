#pragma once

#include "logger/logsession.h"
#include "logger/pollloop.h"
#include "readings/reading.h"
#include "readings/readingsink.h"

#include <QString>
#include <QThread>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

class QSerialDevice;

// th5061e-log's serial line on a thread of its own: the LogSession, its tap,
// tracker and port live there and run on a PollLoop, so Qt's event loop on
// the main thread is not woken for each request and reply. The closed
// transactions, the session's own rows and notices and its end come back to
// the main thread in order, in batches a few times a second, where the
// readings are made and the sinks get them: the line does no more for a
// reply than judge and count it, and the sinks are only ever called from
// the thread that made this object.
class LineThread : public QThread
{
    Q_OBJECT
public:
    // How often at most the main thread is woken for rows (unless set
    // otherwise), and the batch that is handed over at once.
    static constexpr int HandOverMs = 500;
    static constexpr std::size_t HandOverRows = 256;

    // Takes the device (not yet open), as LogSession does.
    LineThread(QSerialDevice *device, SessionSettings settings,
               std::vector<readings::ReadingSink *> sinks, QObject *parent = nullptr);
    ~LineThread() override;

    // Its counts and plan: read them after finished(), when the line is done.
    const LogSession &session() const { return *m_session; }

    // Starts the thread and opens the port there; waits for the result.
    bool openPort();
    QString openError() const { return m_session->openError(); }
    // How long a row may wait for the hand-over, before begin(); a sink that
    // judges freshness by the cycle needs less than the interval.
    void setHandOverMs(int ms) { m_handOverMs = ms; }
    // The session's start(), on the line.
    void begin();
    // The session's stop(), on the line.
    void stop();

signals:
    // As LogSession's, on this object's thread.
    void notice(const QString &line);
    void finished(int exitCode);

protected:
    void run() override;

private:
    // What crosses from the line to the sinks, in the order it happened.
    struct Item
    {
        enum class Kind
        {
            Transaction, // a closed measurement read, its reading still to make
            Reading,     // a row the session made itself
            Notice,
            Flush,
            Finished
        };
        Item() = default;
        // Copied in as it is built: no empty transaction assigned over.
        explicit Item(const readings::Transaction &closed)
            : kind(Kind::Transaction), transaction(closed)
        {
        }
        Kind kind = Kind::Reading;
        readings::Transaction transaction;
        // Only a session's own row (rare), so the list's items stay small.
        std::unique_ptr<readings::Reading> reading;
        QString text;
        int exitCode = 0;
    };

    // The session's one sink, on the line's side.
    class HandOver : public readings::ReadingSink
    {
    public:
        explicit HandOver(LineThread *line) : m_line(line) {}
        void take(const readings::Reading &reading) override;
        void takeTransaction(const readings::Transaction &transaction);
        void flush() override;

    private:
        LineThread *m_line;
    };

    // A row whose status differs from its address's last one is handed over at once.
    bool statusChanged(quint8 address, readings::TransactionStatus status);
    void queue(Item item, bool now);
    // Under the lock, on the line.
    void dropSpent();
    // After an item went into the list, which now holds size.
    void queued(std::size_t size, bool now);
    void postDelivery();
    void deliver();
    void sinkFailed(const QString &message);
    // Waits for run() to return.
    void joined();

    QThread *m_home;
    PollLoop m_loop;
    HandOver m_handOver;
    std::vector<readings::ReadingSink *> m_sinks;
    // The session's decoding, for the readings made on the sinks' side.
    readings::DecodeValues m_decodeValues;
    std::unique_ptr<LogSession> m_session;
    // On the line: hands a batch over when it has waited HandOverMs.
    std::unique_ptr<SessionTimer> m_handOverTimer;
    int m_handOverMs = HandOverMs;
    // On the line: the status of each address's last row (-1: none yet); a
    // row that changes it is handed over at once.
    std::array<int, 256> m_lastStatus;

    std::mutex m_mutex;
    std::vector<Item> m_items;
    // Delivered, for the line to drop (dropSpent()) under the lock.
    std::vector<Item> m_spent;
    // Main thread only: the list last delivered, emptied, for the next swap.
    std::vector<Item> m_spareItems;
    bool m_deliveryPosted = false;
    // Main thread only: the line has finished and no call reaches it any more.
    bool m_lineDone = false;
};
