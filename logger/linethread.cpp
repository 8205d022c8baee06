#include "logger/linethread.h"

#include "serial/qserialdevice.h"

#include <QMetaObject>

#include <future>
#include <utility>

LineThread::LineThread(QSerialDevice *device, SessionSettings settings,
                       std::vector<readings::ReadingSink *> sinks, QObject *parent)
    : QThread(parent), m_home(QThread::currentThread()), m_handOver(this),
      m_sinks(std::move(sinks)), m_decodeValues(readings::decodeValuesFor(settings.decode))
{
    device->setOwnLoop([this](std::function<void()> call) { m_loop.post(std::move(call)); });
    // The loop's clock: the line stamps, times and plans by one reading a wake-up.
    m_session = std::make_unique<LogSession>(device, std::move(settings),
                                             std::vector<readings::ReadingSink *>{&m_handOver},
                                             &m_loop, [this] { return m_loop.now(); });
    // The loop hands the session what it reads, without a signal in between.
    m_session->readOnCall();
    m_loop.watch([device] { return PollLoop::Watched(device->descriptor(), device->opens()); },
                 [this, device](bool hangUp) {
                     device->readDescriptor(hangUp, false);
                     m_session->takeInput();
                 });
    m_session->handOffTransactions([this](const readings::Transaction &transaction) {
        m_handOver.takeTransaction(transaction);
    });
    m_handOverTimer = m_loop.timer([this] { postDelivery(); });
    m_lastStatus.fill(-1);
    // Emitted on the line, queued here through the hand-over.
    connect(
        m_session.get(), &LogSession::notice, this,
        [this](const QString &line) {
            Item item;
            item.kind = Item::Kind::Notice;
            item.text = line;
            queue(std::move(item), true);
        },
        Qt::DirectConnection);
    connect(
        m_session.get(), &LogSession::finished, this,
        [this](int exitCode) {
            Item item;
            item.kind = Item::Kind::Finished;
            item.exitCode = exitCode;
            queue(std::move(item), true);
            m_loop.quit();
        },
        Qt::DirectConnection);
    for (readings::ReadingSink *sink : m_sinks)
        sink->failed = [this](const QString &message) { sinkFailed(message); };
    m_session->moveToThread(this);
}

LineThread::~LineThread()
{
    if (isRunning())
        m_loop.post([this] { m_loop.quit(); });
    joined();
    for (readings::ReadingSink *sink : m_sinks)
        sink->failed = nullptr;
    m_session.reset();
}

bool LineThread::openPort()
{
    if (!isRunning())
        start();
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    if (!m_loop.postCall([this, &opened] { opened.set_value(m_session->openPort()); }))
        return false;
    return result.get();
}

void LineThread::begin()
{
    m_loop.post([this] { m_session->start(); });
}

void LineThread::stop()
{
    m_loop.post([this] { m_session->stop(); });
}

void LineThread::run()
{
    m_loop.run();
    // Back to the main thread, which reads its counts and deletes it.
    m_session->moveToThread(m_home);
    // The line's last act: joined() takes the same lock after it.
    const std::lock_guard<std::mutex> lock(m_mutex);
}

void LineThread::joined()
{
    wait();
    // Orders the line's last writes before the main thread's reads and
    // deletes in a way the thread sanitizer sees too (QThread::wait() is
    // Qt's own wait, which it does not).
    const std::lock_guard<std::mutex> lock(m_mutex);
}

bool LineThread::statusChanged(quint8 address, readings::TransactionStatus status)
{
    // An address that stops or starts answering is news for the sinks now.
    int &last = m_lastStatus[address];
    const bool changed = last != int(status);
    last = int(status);
    return changed;
}

void LineThread::HandOver::take(const readings::Reading &reading)
{
    Item item;
    item.kind = Item::Kind::Reading;
    item.reading = std::make_unique<readings::Reading>(reading);
    m_line->queue(std::move(item), m_line->statusChanged(reading.address, reading.status));
}

void LineThread::HandOver::takeTransaction(const readings::Transaction &transaction)
{
    const bool now =
        m_line->statusChanged(readings::requestAddress(transaction), transaction.status);
    std::size_t size = 0;
    {
        // Copied once, into its place in the list.
        const std::lock_guard<std::mutex> lock(m_line->m_mutex);
        m_line->dropSpent();
        m_line->m_items.emplace_back(transaction);
        size = m_line->m_items.size();
    }
    m_line->queued(size, now);
}

void LineThread::HandOver::flush()
{
    Item item;
    item.kind = Item::Kind::Flush;
    m_line->queue(std::move(item), true);
}

void LineThread::queue(Item item, bool now)
{
    std::size_t size = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        dropSpent();
        m_items.push_back(std::move(item));
        size = m_items.size();
    }
    queued(size, now);
}

void LineThread::dropSpent()
{
    // The replies' bytes were allocated here: freed here too, they are what
    // this thread's allocator hands out for the next ones, from its own cache.
    m_spent.clear();
}

void LineThread::queued(std::size_t size, bool now)
{
    if (now || size >= HandOverRows)
        postDelivery();
    else if (!m_handOverTimer->isActive())
        m_handOverTimer->start(m_handOverMs);
}

void LineThread::postDelivery()
{
    m_handOverTimer->stop();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_deliveryPosted || m_items.empty())
            return;
        m_deliveryPosted = true;
    }
    QMetaObject::invokeMethod(this, &LineThread::deliver, Qt::QueuedConnection);
}

void LineThread::deliver()
{
    // The lists take turns (filled, delivered, dropped), so the line fills one
    // that already has room for a batch instead of growing a new one each time.
    std::vector<Item> items = std::move(m_spareItems);
    items.clear();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        items.swap(m_items);
        m_deliveryPosted = false;
    }
    for (const Item &item : items) {
        switch (item.kind) {
        case Item::Kind::Transaction:
            // Stamped as a number on the line, the time is made here.
            if (std::optional<readings::Reading> reading =
                    readings::readingFor(item.transaction, m_decodeValues)) {
                for (readings::ReadingSink *sink : m_sinks)
                    sink->take(*reading);
            }
            break;
        case Item::Kind::Reading:
            for (readings::ReadingSink *sink : m_sinks)
                sink->take(*item.reading);
            break;
        case Item::Kind::Notice:
            emit notice(item.text);
            break;
        case Item::Kind::Flush:
            for (readings::ReadingSink *sink : m_sinks)
                sink->flush();
            break;
        case Item::Kind::Finished:
            // The loop has ended; the session is back on this thread once run() returns.
            joined();
            m_lineDone = true;
            emit finished(item.exitCode);
            return;
        }
    }
    for (readings::ReadingSink *sink : m_sinks)
        sink->batchEnded();
    {
        // Back to the line, which drops them before it queues the next item.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spent.empty())
            m_spent.swap(items);
    }
    // What the line has not dropped yet (it queued nothing since) goes here.
    items.clear();
    m_spareItems = std::move(items);
}

void LineThread::sinkFailed(const QString &message)
{
    // The session ends the run on the line; once it is over, only the notice is left.
    if (m_lineDone || !m_loop.postCall([this, message] {
            if (m_handOver.failed)
                m_handOver.failed(message);
        }))
        emit notice(message);
}
