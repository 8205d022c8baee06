#pragma once

#include "readings/packedtransactions.h"
#include "readings/transaction.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QTimer>

#include <deque>

class QIODevice;

// The last transactions on the line as a table: time, kind, request, reply,
// status and response time, formatted only when asked for.
//
// Appends are cheap and batched: append() packs a transaction into a pending
// list (readings::PackedTransactions, a few bytes each); the rows reach the
// view when they are published, at most every PublishIntervalMs and only
// while the model is live (its window shown and not paused). While not live
// nothing is formatted or published, but collecting goes on, so a window
// opened after a failure still shows it.
//
// Memory is bounded: at most `capacity` rows are shown and as many wait in
// the pending list; older ones are dropped and counted. A pending
// transaction costs 3 to 4 bytes while the line's replies change little
// (see docs/performance.md), a shown one about 60: a 40-byte entry, its
// request and reply bytes (8 and 9 for a measurement read, up to 512 for a
// noisy reply) in a shared byte queue, and 8 more for a failed one in the
// failure index.
class TransactionLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        TimeColumn,
        KindColumn,
        RequestColumn,
        ReplyColumn,
        StatusColumn,
        ResponseColumn,
        ColumnCount
    };

    static constexpr int DefaultCapacity = 100000;
    static constexpr int PublishIntervalMs = 100;
    static constexpr const char *CsvHeader = "time,kind,request_hex,reply_hex,status,response_ms";

    explicit TransactionLogModel(QObject *parent = nullptr, int capacity = DefaultCapacity);
    ~TransactionLogModel() override;

    int capacity() const { return m_capacity; }

    // O(1): the transaction waits in the pending list until published. A
    // late reply (lateReply set) is a row of its own, shown as 迟到应答 with
    // late_reply as its word in the CSV; it counts among the failures.
    void append(const readings::Transaction &transaction);

    // Live: pending rows are published by the timer; going live publishes
    // what is pending at once. Not live: the timer stops.
    void setLive(bool live);
    bool isLive() const { return m_live; }
    // Moves every pending transaction into the table now.
    void publishPending();
    int pendingCount() const { return int(m_pending.size()); }
    bool publishScheduled() const { return m_publishTimer.isActive(); }

    // Transactions dropped to stay within the capacity, shown or not.
    quint64 droppedCount() const { return m_dropped; }
    // Published transactions, whatever the filter.
    int publishedCount() const { return int(m_shown.size()); }

    // Only the rows whose status is not ok.
    void setFailuresOnly(bool failuresOnly);
    bool failuresOnly() const { return m_failuresOnly; }

    // The given rows as shown, cells separated by tabs, each row ending in a
    // line feed, for the clipboard. Rows out of range are skipped.
    QString rowsText(QList<int> rows) const;
    // The rows shown as CSV: RFC 4180, UTF-8, CRLF, the CsvHeader row first;
    // the kind and status as their record words, the time in ISO 8601 with
    // its offset. False when the device took less than all.
    bool writeCsv(QIODevice &device) const;

    static QString statusLabel(readings::TransactionStatus status);
    static QString lateLabel();
    static constexpr const char *LateWord = "late_reply";
    static QString kindLabel(modbus::RequestKind kind);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // After rows were published or dropped from the table.
    void published();

private:
    // One transaction, without per-row strings; its request and reply
    // bytes lie one after the other in the owning store's byte queue.
    struct Entry
    {
        qint64 timeMs = 0; // since the epoch; NoTime when unknown
        double responseMs = 0;
        quint64 bytesAt = 0; // absolute offset in the store's byte queue
        quint32 requestLength = 0;
        quint32 replyLength = 0;
        quint8 status = 0;
        quint8 exceptionCode = 0;
        quint8 kind = 0;
        bool timed = false;
        // A reply that came after its request had closed as no_reply.
        bool late = false;
    };

    // A queue of entries that drops at the front, with the absolute
    // positions of its failed entries for the filtered view.
    class Store
    {
    public:
        std::size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        void push(const readings::Transaction &transaction);
        void popFront();
        void clear();

        const Entry &at(std::size_t i) const { return m_entries[i]; }
        // Position in this store of the i-th failed entry.
        std::size_t failureAt(std::size_t i) const
        {
            return std::size_t(m_failures[i] - m_firstIndex);
        }
        std::size_t failures() const { return m_failures.size(); }
        // Failed entries among the first n.
        std::size_t failuresInFirst(std::size_t n) const;
        QByteArray request(const Entry &entry) const;
        QByteArray reply(const Entry &entry) const;

    private:
        void pushEntry(Entry entry, const char *bytes);
        QByteArray bytesOf(quint64 at, quint32 length) const;

        std::deque<Entry> m_entries;
        std::deque<char> m_bytes;
        quint64 m_bytesBase = 0;  // absolute offset of m_bytes.front()
        quint64 m_firstIndex = 0; // absolute index of m_entries.front()
        std::deque<quint64> m_failures;
    };

    const Entry *entryAt(int row) const;
    QString cellText(const Entry &entry, int column) const;

    Store m_shown;
    readings::PackedTransactions m_pending;
    int m_capacity;
    quint64 m_dropped = 0;
    bool m_live = false;
    bool m_failuresOnly = false;
    QTimer m_publishTimer;
};
