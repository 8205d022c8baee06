/*
 * Serves a table of transactions from a bounded store and exports its rows as tabbed text or CSV.
 * append() puts each transaction in a pending list, and a timer moves the batch into the shown
 * store, dropping the oldest entries beyond the capacity, so views are updated per batch. While
 * the model is not live the pending list gathers, itself bounded, until setLive(true) publishes
 * it. The failures-only mode is a filter over the same store: row numbers then count failures, and
 * rowCount(), entryAt() and publishPending() must agree on that.
 */
#include "desktop/transactionlogmodel.h"

#include "readings/timetext.h"

#include <QColor>
#include <QDateTime>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <limits>

using readings::TransactionStatus;

namespace {

// Marks an entry without a valid request time; 0 would not do, being a real time, the start of
// 1970 in UTC.
constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
// Rows of CSV gathered before each write.
constexpr int CsvRowsPerWrite = 1024;
const QByteArray CsvLineEnd = QByteArrayLiteral("\r\n");

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\r') ||
        field.contains('\n')) {
        // Inner quotes are doubled before the outer pair goes on, or that pair would be doubled
        // too: a,"b" becomes "a,""b""".
        field.replace('"', QByteArrayLiteral("\"\""));
        field = '"' + field + '"';
    }
    return field;
}

} // namespace

// Request and reply bytes go back to back into one shared queue, and the entry keeps only their
// start and lengths. Starts and failure indexes are absolute, counted from the first push on, so
// dropping old entries needs no rewriting of those that stay.
void TransactionLogModel::Store::push(const readings::Transaction &transaction)
{
    Entry entry;
    entry.timeMs =
        transaction.requestTime.isValid() ? transaction.requestTime.toMSecsSinceEpoch() : NoTime;
    // A NaN or infinite time counts as none, and its cell stays empty in the table and the CSV.
    entry.timed = transaction.responseMs && std::isfinite(*transaction.responseMs);
    entry.responseMs = entry.timed ? *transaction.responseMs : 0;
    entry.requestLength = quint32(transaction.request.size());
    entry.replyLength = quint32(transaction.reply.size());
    entry.status = quint8(transaction.status);
    entry.exceptionCode = transaction.exceptionCode;
    entry.kind = quint8(transaction.expected.kind);
    entry.late = transaction.lateReply;
    entry.bytesAt = m_bytesBase + m_bytes.size();
    m_bytes.insert(m_bytes.end(), transaction.request.cbegin(), transaction.request.cend());
    m_bytes.insert(m_bytes.end(), transaction.reply.cbegin(), transaction.reply.cend());
    if (transaction.status != TransactionStatus::Ok)
        m_failures.push_back(m_firstIndex + m_entries.size());
    m_entries.push_back(entry);
}

// Needs at least one entry. If the first holds 8 request and 9 reply bytes, m_bytesBase goes from
// 0 to 17; the next entry's bytesAt is 17, so its bytes are now found at offset 0.
void TransactionLogModel::Store::popFront()
{
    const Entry &front = m_entries.front();
    const std::size_t length = std::size_t(front.requestLength) + front.replyLength;
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(length));
    m_bytesBase += length;
    // Compared before m_firstIndex moves on, while it still names the entry being dropped.
    if (!m_failures.empty() && m_failures.front() == m_firstIndex)
        m_failures.pop_front();
    ++m_firstIndex;
    m_entries.pop_front();
}

void TransactionLogModel::Store::clear()
{
    // The bases advance by the old sizes, as if each entry had been popped, so they must be
    // updated before the queues are emptied.
    m_bytesBase += m_bytes.size();
    m_firstIndex += m_entries.size();
    // Swapping with empty queues gives their memory back.
    std::deque<Entry>().swap(m_entries);
    std::deque<char>().swap(m_bytes);
    std::deque<quint64>().swap(m_failures);
}

std::size_t TransactionLogModel::Store::failuresInFirst(std::size_t n) const
{
    // The list is ascending, so a binary search will do. With m_firstIndex 100, failures 101, 104
    // and 110 and n 5, the search for 105 stops at 110 and the result is 2.
    const auto end = std::lower_bound(m_failures.cbegin(), m_failures.cend(), m_firstIndex + n);
    return std::size_t(end - m_failures.cbegin());
}

QByteArray TransactionLogModel::Store::bytesOf(quint64 at, quint32 length) const
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    // The position is absolute and must belong to an entry still held; subtracting the base gives
    // the offset in the queue.
    const auto from = m_bytes.cbegin() + std::ptrdiff_t(at - m_bytesBase);
    std::copy(from, from + std::ptrdiff_t(length), bytes.begin());
    return bytes;
}

QByteArray TransactionLogModel::Store::request(const Entry &entry) const
{
    return bytesOf(entry.bytesAt, entry.requestLength);
}

QByteArray TransactionLogModel::Store::reply(const Entry &entry) const
{
    return bytesOf(entry.bytesAt + entry.requestLength, entry.replyLength);
}

// A capacity below 1 becomes 1: with 0, append() would pop from an empty pending list.
TransactionLogModel::TransactionLogModel(QObject *parent, int capacity)
    : QAbstractTableModel(parent), m_capacity(std::max(1, capacity))
{
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(PublishIntervalMs);
    connect(&m_publishTimer, &QTimer::timeout, this, &TransactionLogModel::publishPending);
}

TransactionLogModel::~TransactionLogModel() = default;

void TransactionLogModel::append(const readings::Transaction &transaction)
{
    // The pending list alone never holds more than the table may show.
    if (m_pending.size() >= qsizetype(m_capacity)) {
        m_pending.popFront();
        ++m_dropped;
    }
    m_pending.push(transaction);
    // A running timer is not restarted, so steady traffic cannot put off publishing.
    if (m_live && !m_publishTimer.isActive())
        m_publishTimer.start();
}

void TransactionLogModel::setLive(bool live)
{
    m_live = live;
    if (live)
        publishPending();
    else
        m_publishTimer.stop();
}

void TransactionLogModel::publishPending()
{
    m_publishTimer.stop();
    if (m_pending.isEmpty())
        return;

    const std::size_t capacity = std::size_t(m_capacity);
    // With a capacity of 1000, 990 shown and 30 pending, the total is 1020 and the 20 oldest shown
    // entries go.
    const std::size_t total = m_shown.size() + std::size_t(m_pending.size());
    // At most all shown rows, since the pending list stays within the capacity.
    const std::size_t overflow = total > capacity ? total - capacity : 0;
    const auto moveIn = [this] {
        m_pending.forEach(
            [this](const readings::Transaction &transaction) { m_shown.push(transaction); });
        m_pending.clear();
    };

    // Happens when the pending list alone fills the capacity: no shown entry survives, so one
    // reset replaces removing and inserting everything.
    if (overflow > 0 && overflow == m_shown.size()) {
        beginResetModel();
        m_shown.clear();
        moveIn();
        endResetModel();
    } else {
        if (overflow > 0) {
            // Views are told only of rows they can see. With the filter on and 3 failures among 20
            // outgoing entries, rows 0 to 2 are removed; with no failure among them, the entries
            // go without a signal.
            const std::size_t gone = m_failuresOnly ? m_shown.failuresInFirst(overflow) : overflow;
            if (gone > 0)
                beginRemoveRows(QModelIndex(), 0, int(gone) - 1);
            for (std::size_t i = 0; i < overflow; ++i)
                m_shown.popFront();
            if (gone > 0)
                endRemoveRows();
        }
        const auto added = std::size_t(m_failuresOnly ? m_pending.failures() : m_pending.size());
        if (added > 0) {
            // Read after the removal, so the new rows are announced right behind the remaining
            // ones. The store must grow between the begin and end calls.
            const int first = rowCount();
            beginInsertRows(QModelIndex(), first, first + int(added) - 1);
            moveIn();
            endInsertRows();
        } else {
            // With the filter on and no failure pending, the entries are stored but add no visible
            // row.
            moveIn();
        }
    }
    m_dropped += overflow;
    emit published();
}

void TransactionLogModel::setFailuresOnly(bool failuresOnly)
{
    if (failuresOnly == m_failuresOnly)
        return;
    // The same row number means another entry once the filter changes, so views must drop their
    // indexes. The store itself is untouched.
    beginResetModel();
    m_failuresOnly = failuresOnly;
    endResetModel();
}

// The pointer leads into the store, so it must not be kept past the next publishing, which may
// drop the entry.
const TransactionLogModel::Entry *TransactionLogModel::entryAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const std::size_t i = m_failuresOnly ? m_shown.failureAt(std::size_t(row)) : std::size_t(row);
    return &m_shown.at(i);
}

QString TransactionLogModel::cellText(const Entry &entry, int column) const
{
    const auto status = TransactionStatus(entry.status);
    switch (column) {
    case TimeColumn:
        return entry.timeMs == NoTime ? QString()
                                      : QDateTime::fromMSecsSinceEpoch(entry.timeMs)
                                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case KindColumn:
        return kindLabel(modbus::RequestKind(entry.kind));
    case RequestColumn:
        return hexText(m_shown.request(entry));
    case ReplyColumn:
        return hexText(m_shown.reply(entry));
    case StatusColumn:
        // A late reply shows its own label and word in place of the status.
        if (entry.late)
            return lateLabel() + QLatin1Char(' ') + QLatin1String(LateWord);
        return statusLabel(status) + QLatin1Char(' ') +
               readings::statusWord(status, entry.exceptionCode);
    case ResponseColumn:
        return entry.timed ? QString::number(entry.responseMs, 'f', 2) : QString();
    }
    return QString();
}

QString TransactionLogModel::rowsText(QList<int> rows) const
{
    // The rows may come in any order and repeat, as when several cells of a row are selected.
    // unique() drops only neighbouring duplicates, hence the sort first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (int row : rows) {
        const Entry *entry = entryAt(row);
        if (!entry)
            continue;
        for (int column = 0; column < ColumnCount; ++column) {
            if (column > 0)
                text += QLatin1Char('\t');
            text += cellText(*entry, column);
        }
        text += QLatin1Char('\n');
    }
    return text;
}

bool TransactionLogModel::writeCsv(QIODevice &device) const
{
    // The rows follow the current filter; with none, the header alone is written.
    QByteArray chunk = QByteArray(CsvHeader) + CsvLineEnd;
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        const Entry &entry = *entryAt(row);
        const auto status = TransactionStatus(entry.status);
        if (entry.timeMs != NoTime)
            chunk += csvField(readings::isoLocalTime(QDateTime::fromMSecsSinceEpoch(entry.timeMs)));
        chunk += ',';
        chunk += csvField(readings::kindWord(modbus::RequestKind(entry.kind)));
        chunk += ',';
        chunk += csvField(hexText(m_shown.request(entry)));
        chunk += ',';
        chunk += csvField(hexText(m_shown.reply(entry)));
        chunk += ',';
        chunk += entry.late ? QByteArray(LateWord)
                            : csvField(readings::statusWord(status, entry.exceptionCode));
        chunk += ',';
        if (entry.timed)
            chunk += QByteArray::number(entry.responseMs, 'f', 2);
        chunk += CsvLineEnd;
        // 2500 rows go out as 1024, 1024 and 452, the header with the first. A short write ends
        // the export as failed, and chunks already written stay in the device.
        if ((row + 1) % CsvRowsPerWrite == 0) {
            if (device.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return chunk.isEmpty() || device.write(chunk) == chunk.size();
}

QString TransactionLogModel::statusLabel(TransactionStatus status)
{
    switch (status) {
    case TransactionStatus::Ok:
        return tr("正常");
    case TransactionStatus::Invalid:
        return tr("无效");
    case TransactionStatus::BadCrc:
        return tr("校验错");
    case TransactionStatus::Short:
        return tr("不完整");
    case TransactionStatus::NoReply:
        return tr("无应答");
    case TransactionStatus::WrongAddress:
        return tr("地址错");
    case TransactionStatus::WrongFunction:
        return tr("功能码错");
    case TransactionStatus::Exception:
        return tr("异常应答");
    case TransactionStatus::PortClosed:
        return tr("端口关闭");
    }
    return tr("未知");
}

QString TransactionLogModel::lateLabel()
{
    return tr("迟到应答");
}

QString TransactionLogModel::kindLabel(modbus::RequestKind kind)
{
    switch (kind) {
    case modbus::RequestKind::MeasurementRead:
        return tr("读测量值");
    case modbus::RequestKind::LimitWrite:
        return tr("写限值");
    case modbus::RequestKind::AddressChange:
        return tr("改地址");
    case modbus::RequestKind::AddressRead:
        return tr("读地址");
    case modbus::RequestKind::Other:
        return tr("其他");
    }
    return tr("其他");
}

int TransactionLogModel::rowCount(const QModelIndex &parent) const
{
    // Cells of a table have no children, so a valid parent must give 0.
    if (parent.isValid())
        return 0;
    return int(m_failuresOnly ? m_shown.failures() : m_shown.size());
}

int TransactionLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransactionLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() < 0 || index.column() >= ColumnCount)
        return QVariant();
    const Entry *entry = entryAt(index.row());
    if (!entry)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(*entry, index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == ResponseColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // Lateness is tested first, so a late reply keeps its own colour even when its status is
        // not Ok.
        if (entry->late)
            return QColor(0x90, 0x58, 0x00);
        if (TransactionStatus(entry->status) != TransactionStatus::Ok)
            return QColor(0xb0, 0x10, 0x10);
        return QVariant();
    }
    return QVariant();
}

QVariant TransactionLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers are left to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return tr("时间");
    case KindColumn:
        return tr("类型");
    case RequestColumn:
        return tr("请求");
    case ReplyColumn:
        return tr("应答");
    case StatusColumn:
        return tr("状态");
    case ResponseColumn:
        return tr("响应 (ms)");
    }
    return QVariant();
}
