#include "logger/pollloop.h"

#include "serial/monotonicclock.h"

#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The line thread's loop without a line: timers, calls from other threads and
// a descriptor, each seen from what the loop calls and in which order.
class TestPollLoop : public QObject
{
    Q_OBJECT
private slots:
    void timersFireInTheOrderTheyAreDue_data();
    void timersFireInTheOrderTheyAreDue();
    void aRepeatingTimerFiresAgain();
    void aCallFromAnotherThreadWakesTheLoop();
    void aStoppedTimerDoesNotFire();
    void aReadableDescriptorAndItsHangUp();
    void noCallRunsAfterTheLoopEnded();
    void aLineOpenedAgainUnderItsNumberIsWatched();
    void aRegularFileIsWaitedOnToo();
    void aTurnSeesTheTimeItWokeAt();
    void aTimerStartedInATurnWaitsForTheNext();
};

void TestPollLoop::timersFireInTheOrderTheyAreDue_data()
{
    QTest::addColumn<std::vector<int>>("delaysMs");
    QTest::addColumn<std::string>("order");
    QTest::newRow("by due time") << std::vector<int>{30, 0, 15} << std::string("bca");
    QTest::newRow("ties in start order") << std::vector<int>{5, 5, 0} << std::string("cab");
    QTest::newRow("all at once") << std::vector<int>{0, 0, 0} << std::string("abc");
}

void TestPollLoop::timersFireInTheOrderTheyAreDue()
{
    QFETCH(std::vector<int>, delaysMs);
    QFETCH(std::string, order);
    PollLoop loop;
    std::string fired;
    std::vector<std::unique_ptr<SessionTimer>> timers;
    for (std::size_t i = 0; i < delaysMs.size(); ++i) {
        timers.push_back(loop.timer([&, i] {
            fired += char('a' + i);
            if (fired.size() == delaysMs.size())
                loop.quit();
        }));
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < delaysMs.size(); ++i)
        timers[i]->start(delaysMs[i]);
    loop.run();
    QCOMPARE(fired, order);
    // Never before its time.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    QVERIFY(elapsed >=
            std::chrono::milliseconds(*std::max_element(delaysMs.begin(), delaysMs.end())));
    QVERIFY(!timers[0]->isActive());
}

void TestPollLoop::aRepeatingTimerFiresAgain()
{
    PollLoop loop;
    int count = 0;
    const std::unique_ptr<SessionTimer> timer = loop.timer(
        [&] {
            if (++count == 3)
                loop.quit();
        },
        true);
    timer->start(2);
    loop.run();
    QCOMPARE(count, 3);
    QVERIFY(timer->isActive());
}

void TestPollLoop::aCallFromAnotherThreadWakesTheLoop()
{
    PollLoop loop;
    std::thread::id ranOn;
    std::promise<void> ended;
    std::thread thread([&] {
        loop.run(); // no timer: it waits for the call alone
        ended.set_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it wait first
    QVERIFY(loop.postCall([&] {
        ranOn = std::this_thread::get_id();
        loop.quit();
    }));
    const bool woke =
        ended.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!woke) {
        // Not left hanging: end it before failing.
        loop.postCall([&] { loop.quit(); });
    }
    const std::thread::id loopThread = thread.get_id();
    thread.join();
    QVERIFY(woke);
    QCOMPARE(ranOn, loopThread);
}

void TestPollLoop::aStoppedTimerDoesNotFire()
{
    PollLoop loop;
    bool firedStopped = false;
    const std::unique_ptr<SessionTimer> stopped = loop.timer([&] { firedStopped = true; });
    const std::unique_ptr<SessionTimer> last = loop.timer([&] { loop.quit(); });
    stopped->start(1);
    last->start(10);
    stopped->stop();
    loop.run();
    QVERIFY(!firedStopped);
}

void TestPollLoop::aReadableDescriptorAndItsHangUp()
{
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    PollLoop loop;
    std::vector<bool> calls;
    std::string read;
    int reader = fds[0];
    loop.watch([&] { return reader; },
               [&](bool hangUp) {
                   calls.push_back(hangUp);
                   char buffer[16];
                   const ssize_t got = ::read(reader, buffer, sizeof buffer);
                   if (got > 0)
                       read.append(buffer, std::size_t(got));
                   if (hangUp) {
                       // Watched no more, or the loop would wake for ever.
                       ::close(reader);
                       reader = -1;
                       loop.quit();
                   }
               });
    QCOMPARE(::write(fds[1], "ab", 2), ssize_t(2));
    const std::unique_ptr<SessionTimer> hangUp = loop.timer([&] { ::close(fds[1]); });
    hangUp->start(20);
    // Bounded: a loop that never sees the hang-up ends here.
    const std::unique_ptr<SessionTimer> guard = loop.timer([&] { loop.quit(); });
    guard->start(10000);
    loop.run();
    QCOMPARE(read, std::string("ab"));
    QCOMPARE(calls, (std::vector<bool>{false, true}));
}

void TestPollLoop::noCallRunsAfterTheLoopEnded()
{
    PollLoop loop;
    bool ran = false;
    QVERIFY(loop.postCall([&] { loop.quit(); }));
    loop.run();
    QVERIFY(!loop.postCall([&] { ran = true; }));
    QVERIFY(!ran);
}

void TestPollLoop::aLineOpenedAgainUnderItsNumberIsWatched()
{
    // A port lost and opened again often gets its old descriptor back; the
    // loop must wait on the new one, not on what it had in its set.
    int first[2];
    QCOMPARE(::pipe(first), 0);
    PollLoop loop;
    int reader = first[0];
    quint64 opening = 1;
    int secondWriter = -1;
    std::string read;
    loop.watch([&] { return PollLoop::Watched(reader, opening); },
               [&](bool) {
                   char buffer[16];
                   const ssize_t got = ::read(reader, buffer, sizeof buffer);
                   if (got > 0)
                       read.append(buffer, std::size_t(got));
                   if (read == "a") {
                       // Closed and opened again in one turn, under the same number.
                       ::close(first[1]);
                       int second[2];
                       QCOMPARE(::pipe(second), 0);
                       QCOMPARE(::dup2(second[0], reader), reader);
                       ::close(second[0]);
                       secondWriter = second[1];
                       ++opening;
                       QCOMPARE(::write(secondWriter, "b", 1), ssize_t(1));
                   } else if (read == "ab") {
                       loop.quit();
                   }
               });
    QCOMPARE(::write(first[1], "a", 1), ssize_t(1));
    const std::unique_ptr<SessionTimer> guard = loop.timer([&] { loop.quit(); });
    guard->start(10000);
    loop.run();
    ::close(reader);
    if (secondWriter >= 0)
        ::close(secondWriter);
    QCOMPARE(read, std::string("ab"));
}

void TestPollLoop::aRegularFileIsWaitedOnToo()
{
    // epoll takes no regular file; it is always readable, as poll() says.
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write("x"), qint64(1));
    QVERIFY(file.flush());
    PollLoop loop;
    int calls = 0;
    loop.watch([&] { return PollLoop::Watched(int(file.handle()), 1); },
               [&](bool) {
                   if (++calls == 2)
                       loop.quit();
               });
    const std::unique_ptr<SessionTimer> guard = loop.timer([&] { loop.quit(); });
    guard->start(10000);
    loop.run();
    QCOMPARE(calls, 2);
}

void TestPollLoop::aTurnSeesTheTimeItWokeAt()
{
    PollLoop loop;
    qint64 first = 0;
    qint64 later = 0;
    qint64 clockAfter = 0;
    qint64 elsewhere = 0;
    const std::unique_ptr<SessionTimer> timer = loop.timer([&] {
        first = loop.now();
        // The clock moves on while the turn works; the turn's time does not.
        const qint64 until = monotonicUs() + 200;
        while (monotonicUs() < until) {
        }
        later = loop.now();
        clockAfter = monotonicUs();
        std::async(std::launch::async, [&] { elsewhere = loop.now(); }).wait();
        loop.quit();
    });
    const qint64 before = loop.now();
    timer->start(5);
    loop.run();
    QCOMPARE(later, first);
    QVERIFY(first >= before + 5000); // not before the timer was due
    QVERIFY(clockAfter >= first + 200);
    // Another thread sees the same turn.
    QCOMPARE(elsewhere, first);
    // Once the loop has ended, the clock itself.
    QVERIFY(loop.now() >= clockAfter);
}

void TestPollLoop::aTimerStartedInATurnWaitsForTheNext()
{
    // Started at 0 in a turn, a timer is already due by the turn's time, but
    // a call posted in the same turn runs first.
    PollLoop loop;
    std::string order;
    std::unique_ptr<SessionTimer> second;
    const std::unique_ptr<SessionTimer> first = loop.timer([&] {
        order += 'a';
        second->start(0);
        loop.post([&] { order += 'c'; });
    });
    second = loop.timer([&] {
        order += 'b';
        loop.quit();
    });
    first->start(0);
    loop.run();
    QCOMPARE(order, std::string("acb"));
}

QTEST_GUILESS_MAIN(TestPollLoop)
#include "tst_pollloop.moc"
