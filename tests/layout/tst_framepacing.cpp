// When the window paints, on a fake clock: a request and its reply drawn in
// one pass on a line that answers within a frame, at most one paint a frame,
// and never a state lasting a whole frame left undrawn.
#include "app/framepacing.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

constexpr std::int64_t F = FramePacing::FrameUs;

struct Step
{
    enum Kind
    {
        Change,  // any other change to the window
        Request, // the yellow lamp: a request goes out
        Reply    // the green lamp: its reply has been handled
    };
    std::int64_t atUs;
    Kind kind;
};

struct Paint
{
    std::int64_t atUs;
    int state; // index of the step whose state was drawn
};

// Runs the steps as the window does: each step changes what is shown and
// asks for a paint, which runs at once or when the pacing says; a reply
// releases a held paint. Returns every paint with the state it showed.
std::vector<Paint> run(const std::vector<Step> &steps, std::int64_t untilUs)
{
    FramePacing pacing;
    std::vector<Paint> paints;
    int shown = -1;
    std::size_t next = 0;
    std::int64_t now = 0;
    for (;;) {
        const std::int64_t stepAt = next < steps.size() ? steps[next].atUs : untilUs;
        if (pacing.pending() && pacing.due() <= stepAt) {
            // A wait that ended while a step ran is over when the step is.
            const std::int64_t at = std::max(pacing.due(), now);
            pacing.painted(at);
            paints.push_back({at, shown});
            continue;
        }
        if (next == steps.size())
            break;
        const Step &s = steps[next];
        now = s.atUs;
        shown = static_cast<int>(next++);
        if (s.kind == Step::Request)
            pacing.requestSent(s.atUs);
        else if (s.kind == Step::Reply)
            pacing.replyHandled(s.atUs);
        if (!pacing.pending() && pacing.paintRequested(s.atUs)) {
            pacing.painted(s.atUs);
            paints.push_back({s.atUs, shown});
        }
    }
    return paints;
}

// Polling reads every `periodUs`, each answered after `answerUs`.
std::vector<Step> polling(int reads, std::int64_t periodUs, std::int64_t answerUs)
{
    std::vector<Step> steps;
    for (int i = 0; i < reads; ++i) {
        steps.push_back({i * periodUs, Step::Request});
        steps.push_back({i * periodUs + answerUs, Step::Reply});
    }
    return steps;
}

int paintsOf(const std::vector<Paint> &paints, const std::vector<Step> &steps, Step::Kind kind)
{
    return static_cast<int>(std::count_if(paints.begin(), paints.end(), [&](const Paint &p) {
        return p.state >= 0 && steps[static_cast<std::size_t>(p.state)].kind == kind;
    }));
}

QString violation(const std::vector<Step> &steps, const std::vector<Paint> &paints,
                  std::int64_t untilUs)
{
    for (std::size_t i = 1; i < paints.size(); ++i) {
        if (paints[i].atUs - paints[i - 1].atUs < F)
            return QStringLiteral("paints at %1 and %2 us")
                .arg(paints[i - 1].atUs)
                .arg(paints[i].atUs);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::int64_t end = i + 1 < steps.size() ? steps[i + 1].atUs : untilUs;
        if (end - steps[i].atUs < F)
            continue;
        const bool drawn = std::any_of(paints.begin(), paints.end(), [&](const Paint &p) {
            return p.state == static_cast<int>(i);
        });
        if (!drawn)
            return QStringLiteral("the state from %1 to %2 us was never drawn")
                .arg(steps[i].atUs)
                .arg(end);
    }
    return QString();
}

} // namespace

class TestFramePacing : public QObject
{
    Q_OBJECT
private slots:
    void pollingReads_data();
    void pollingReads();
    void burstWithinAFrameIsPaintedOnce();
    void firstChangeAfterQuietIsPaintedAtOnce();
    void unansweredRequestIsShownWithinAFrame();
    void randomStepsKeepBothRules();
};

void TestFramePacing::pollingReads_data()
{
    QTest::addColumn<qint64>("periodUs");
    QTest::addColumn<qint64>("answerUs");
    QTest::addColumn<int>("yellowPaints");
    QTest::addColumn<qint64>("replyPaintDelayUs");

    // 20 reads; the first request has no answer time to go by and is drawn,
    // and its reply waits for the end of that paint's frame.
    QTest::newRow("answered at once") << qint64(50000) << qint64(200) << 1 << qint64(0);
    QTest::newRow("19200 baud, 10.7 ms") << qint64(50000) << qint64(10700) << 1 << qint64(0);
    // Slower than a frame: the yellow lamp shows on every read.
    QTest::newRow("4800 baud, 40 ms") << qint64(100000) << qint64(40000) << 20 << qint64(0);
    // Answered every 5 ms: most replies land within a frame of the last paint.
    QTest::newRow("5 ms apart") << qint64(5200) << qint64(200) << 1 << qint64(-1);
}

void TestFramePacing::pollingReads()
{
    QFETCH(qint64, periodUs);
    QFETCH(qint64, answerUs);
    QFETCH(int, yellowPaints);
    QFETCH(qint64, replyPaintDelayUs);

    const int reads = 20;
    const std::vector<Step> steps = polling(reads, periodUs, answerUs);
    const std::int64_t until = reads * periodUs;
    const std::vector<Paint> paints = run(steps, until);
    const QString broken = violation(steps, paints, until);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QCOMPARE(paintsOf(paints, steps, Step::Request), yellowPaints);
    if (replyPaintDelayUs >= 0) {
        // Every reply drawn; after the first, as soon as it was handled.
        QCOMPARE(paintsOf(paints, steps, Step::Reply), reads);
        for (const Paint &p : paints) {
            const Step &s = steps[static_cast<std::size_t>(p.state)];
            if (s.kind == Step::Reply && p.state > 1)
                QCOMPARE(p.atUs - s.atUs, std::int64_t(replyPaintDelayUs));
        }
    } else {
        // Replies faster than frames: one paint a frame, not one a reply.
        QVERIFY(int(paints.size()) <= int(until / F) + 1);
        QVERIFY(int(paints.size()) < reads);
    }
}

void TestFramePacing::burstWithinAFrameIsPaintedOnce()
{
    // A paint, then five changes within the next frame: one more paint, at
    // the frame's end, showing the last of them.
    const std::vector<Step> steps{{0, Step::Change},    {1000, Step::Change},
                                  {3000, Step::Change}, {7000, Step::Change},
                                  {9000, Step::Change}, {16000, Step::Change}};
    const std::vector<Paint> paints = run(steps, 100000);
    QCOMPARE(int(paints.size()), 2);
    QCOMPARE(paints[0].atUs, std::int64_t(0));
    QCOMPARE(paints[1].atUs, F);
    QCOMPARE(paints[1].state, 5);
}

void TestFramePacing::firstChangeAfterQuietIsPaintedAtOnce()
{
    FramePacing pacing;
    QVERIFY(pacing.paintRequested(1000));
    pacing.painted(1000);
    QVERIFY(!pacing.paintRequested(1000 + F - 1));
    QCOMPARE(pacing.due(), 1000 + F);
    pacing.painted(1000 + F);
    QVERIFY(pacing.paintRequested(1000 + 3 * F));
}

void TestFramePacing::unansweredRequestIsShownWithinAFrame()
{
    // A line that answered in 1 ms, then a request that gets no reply: the
    // yellow lamp is held back for one frame at most.
    FramePacing pacing;
    pacing.requestSent(0);
    pacing.replyHandled(1000);
    QVERIFY(pacing.paintRequested(1000));
    pacing.painted(1000);
    pacing.requestSent(100000);
    QVERIFY(!pacing.paintRequested(100000));
    QCOMPARE(pacing.due(), 100000 + F);
}

void TestFramePacing::randomStepsKeepBothRules()
{
    QRandomGenerator random(5061);
    for (int round = 0; round < 200; ++round) {
        std::vector<Step> steps;
        std::int64_t at = 0;
        bool awaiting = false;
        for (int i = 0; i < 60; ++i) {
            // Gaps from a tenth of a millisecond to three frames.
            at += 100 + static_cast<std::int64_t>(random.bounded(int(3 * F)));
            const int pick = static_cast<int>(random.bounded(3));
            Step::Kind kind = pick == 0 ? Step::Change : awaiting ? Step::Reply : Step::Request;
            if (kind == Step::Request)
                awaiting = true;
            else if (kind == Step::Reply)
                awaiting = false;
            steps.push_back({at, kind});
        }
        const std::int64_t until = at + 2 * F;
        const QString broken = violation(steps, run(steps, until), until);
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("round %1: ").arg(round) + broken));
    }
}

QTEST_APPLESS_MAIN(TestFramePacing)
#include "tst_framepacing.moc"
