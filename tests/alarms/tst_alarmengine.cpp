/*
 * Checks how AlarmEngine turns timed readings into raised and cleared events, statuses and totals.
 * The tests supply the time themselves, as seconds turned into microseconds for the monotonic
 * clock and added to T0 for the wall clock, so nothing has to wait. Table rows go through run(),
 * which plays a short script at one address and joins the events into one text to compare. Other
 * tests feed samples by hand to look at statuses, counts and several addresses, and two sweeps
 * cover changes that fall between polls. Every engine here is started before it is fed.
 */
#include "alarms/alarmengine.h"
#include "alarms/alarmsample.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

// The names alarmrule::parse() gets to know in these tests, and those run() fills in for each
// sample.
const QStringList Quantities{QStringLiteral("temperature_c"), QStringLiteral("humidity_rh"),
                             QStringLiteral("dew_point_c")};
// Fixed and in UTC, so expected wall times do not depend on the machine's time zone.
const QDateTime T0(QDate(2026, 12, 31), QTime(7, 0), Qt::UTC);

// Rounds instead of cutting off, so that a product such as 1009.9 * 1e6 that falls a hair short
// still gives the whole microsecond the comparisons expect.
qint64 us(double seconds)
{
    return qRound64(seconds * 1e6);
}

// Rules are split at spaces, so "temperature_c>30 stale=3s" gives two, and a single rule cannot
// contain a space. A rule that does not parse ends the whole test program, since a missing rule
// could let a test that expects no events pass.
std::vector<AlarmRule> rulesOf(const QString &texts)
{
    std::vector<AlarmRule> rules;
    for (const QString &text : texts.split(' ', Qt::SkipEmptyParts)) {
        QString error;
        const std::optional<AlarmRule> rule = alarmrule::parse(text, Quantities, &error);
        if (!rule)
            qFatal("bad rule in a test: %s", qPrintable(error));
        rules.push_back(*rule);
    }
    return rules;
}

// Carries one quantity only, so rules on the others find no value in it. The value is passed on
// for a failed read too, which lets a test show that it is not used.
AlarmSample sample(int address, double seconds, bool ok, std::optional<double> value,
                   const QString &quantity = QStringLiteral("temperature_c"))
{
    AlarmSample s;
    s.address = address;
    s.monotonicUs = us(seconds);
    s.time = T0.addMSecs(qRound64(seconds * 1000));
    s.ok = ok;
    s.values.emplace_back(quantity, value);
    return s;
}

// Gives "SECONDS RULE STATE VALUE", for example "2 temperature_c_high raised 30.1", with "-" in
// place of a value the event does not have. The expected texts in the tables depend on this form.
QString eventText(const AlarmEvent &e)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(alarmevent::number(double(e.monotonicUs) / 1e6), e.rule,
             alarmevent::stateText(e.state),
             e.value ? alarmevent::number(*e.value) : QStringLiteral("-"));
}

// Feeds a script of readings at address 1 and tells the events, "; " apart.
// Each step is TIME:VALUE, an ok reading of every rule's quantity; TIME:-,
// an ok reading without the value; TIME:x or TIME:xVALUE, a failed read
// (with a value it must not use). FROM..TO:... is the same every second.
// The engine starts at 0 s.
QString run(const QString &rules, const QString &script)
{
    AlarmEngine engine(rulesOf(rules));
    engine.start({1}, 0, T0);
    QStringList events;
    // Feeds one sample and collects its events at once, so the joined text keeps the order in
    // which the engine returned them.
    const auto step = [&](double t, const QString &what) {
        AlarmSample s;
        s.address = 1;
        s.monotonicUs = us(t);
        s.time = T0.addMSecs(qRound64(t * 1000));
        s.ok = !what.startsWith('x');
        // For "x29" this leaves "29", a failed read with a value; for "x" it leaves nothing, and
        // value stays empty, as it does for "-".
        const QString number = s.ok ? what : what.mid(1);
        std::optional<double> value;
        if (!number.isEmpty() && number != QLatin1String("-"))
            value = number.toDouble();
        // Each quantity gets the same number, so a script serves rules on any of them; a row with
        // rules on two quantities would move both at once.
        for (const QString &quantity : Quantities)
            s.values.emplace_back(quantity, value);
        for (const AlarmEvent &e : engine.feed(s))
            events << eventText(e);
    };
    for (const QString &item : script.split(' ', Qt::SkipEmptyParts)) {
        const QString when = item.section(':', 0, 0);
        const QString what = item.section(':', 1);
        if (when.contains(QLatin1String(".."))) {
            // Both ends are included: "1..12:x" feeds twelve failed reads, at 1 s to 12 s. The
            // ends are read as whole numbers, so fractions work only in single steps.
            for (int t = when.section(QStringLiteral(".."), 0, 0).toInt();
                 t <= when.section(QStringLiteral(".."), 1).toInt(); ++t)
                step(t, what);
        } else {
            step(when.toDouble(), what);
        }
    }
    return events.join(QStringLiteral("; "));
}

} // namespace

class TestAlarmEngine : public QObject
{
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void keepsValueAndExtreme();
    void addressesHaveTheirOwnStates();
    void countsRaisesAndTimeInAlarm();
    void startBeginsAnew();
    void clockGoingBackKeepsTimeInAlarm();
    void advanceRaisesStaleWithoutReadings();
    void noiseAroundThresholdGivesAtMostOneTransition_data();
    void noiseAroundThresholdGivesAtMostOneTransition();
    void stepRaisesWithinOnePollAfterOnDelay_data();
    void stepRaisesWithinOnePollAfterOnDelay();
    void staleRaisesWithinOnePollAfterItsTime_data();
    void staleRaisesWithinOnePollAfterItsTime();
    void sampleFromReading_data();
    void sampleFromReading();
};

void TestAlarmEngine::scripts_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("events");

    // The comparison is strict: 30 at 1 s does not raise, and 30 at 3 s does not clear either.
    QTest::newRow("high: above raises, at the threshold neither")
        << "temperature_c>30"
        << "0:29 1:30 2:30.1 3:30 4:29.9"
        << "2 temperature_c_high raised 30.1; 4 temperature_c_high cleared 29.9";
    QTest::newRow("low: below raises, at the threshold neither")
        << "humidity_rh<20"
        << "0:25 1:19.9 2:20 3:20.1"
        << "1 humidity_rh_low raised 19.9; 3 humidity_rh_low cleared 20.1";
    // The clear bound is 30 - 0.5 = 29.5. At 29.6 the alarm is inside the band and at 29.5 right
    // on the bound, so it stays; 30.2 gives no second raise, and 29.4 clears.
    QTest::newRow("high hysteresis: clears only below threshold - hyst")
        << "temperature_c>30:hyst=0.5"
        << "0:31 1:29.6 2:29.5 3:30.2 4:29.4"
        << "0 temperature_c_high raised 31; 4 temperature_c_high cleared 29.4";
    // The mirror case, with the bound at 20 + 2: 22 keeps the alarm and 22.1 clears it.
    QTest::newRow("low hysteresis: clears only above threshold + hyst")
        << "humidity_rh<20:hyst=2"
        << "0:19 1:21.9 2:22 3:22.1"
        << "0 humidity_rh_low raised 19; 3 humidity_rh_low cleared 22.1";
    // The delay runs from the first reading above, at 0 s, and is over as soon as 3 s have passed,
    // not one reading later.
    QTest::newRow("on-delay") << "temperature_c>30:on=3s"
                              << "0:31 1:31 2:31 3:31 4:31"
                              << "3 temperature_c_high raised 31";
    // At 2 s the value is 30, inside the hysteresis band but no longer above the threshold, and
    // that is enough to end the wait. It starts again at 3 s and is over at 6 s; without the
    // restart the raise would come at 3 s.
    QTest::newRow("on-delay starts again when the value falls back")
        << "temperature_c>30:on=3s:hyst=1"
        << "0:31 1:31 2:30 3:31 4:31 5:31 6:32"
        << "6 temperature_c_high raised 32";
    QTest::newRow("on-delay not reached") << "temperature_c>30:on=3s"
                                          << "0:31 1:31 2:31 3:29"
                                          << "";
    // The value is back at 1 s, so the clear is due at 1 + 2 = 3 s and carries the value read
    // then.
    QTest::newRow("off-delay") << "temperature_c>30:off=2s"
                               << "0:31 1:29 2:29 3:29"
                               << "0 temperature_c_high raised 31; 3 temperature_c_high cleared 29";
    // The 31 at 2 s ends the first wait; the second runs from 3 s to 5 s. No second raise is
    // expected, as the alarm had not cleared.
    QTest::newRow("off-delay starts again when the value comes back")
        << "temperature_c>30:off=2s"
        << "0:31 1:29 2:31 3:29 4:29 5:28"
        << "0 temperature_c_high raised 31; 5 temperature_c_high cleared 28";
    // Each failed read has a value that would change the state if it were used: 31 while the alarm
    // is clear, 20 while it is raised.
    QTest::newRow("failed reads neither raise nor clear")
        << "temperature_c>30"
        << "0:29 1:x31 2:x31 3:31 4:x20 5:x 6:29"
        << "3 temperature_c_high raised 31; 6 temperature_c_high cleared 29";
    // The 29 in the failed read at 2 s would end the wait if it counted. The raise still comes at
    // 3 s, measured from 0 s.
    QTest::newRow("failed reads do not start the on-delay again")
        << "temperature_c>30:on=3s"
        << "0:31 1:x 2:x29 3:31"
        << "3 temperature_c_high raised 31";
    // The wait runs from 1 s to 4 s, although the failed read at 2 s carries 35.
    QTest::newRow("failed reads do not start the off-delay again")
        << "temperature_c>30:off=3s"
        << "0:31 1:29 2:x35 4:29"
        << "0 temperature_c_high raised 31; 4 temperature_c_high cleared 29";
    QTest::newRow("ok reading without the value moves nothing")
        << "temperature_c>30"
        << "0:31 1:- 2:29"
        << "0 temperature_c_high raised 31; 2 temperature_c_high cleared 29";
    // A stale event has the length of the silence in seconds as its value: 10 when raised, and 13
    // when the reading at 13 s ends it.
    QTest::newRow("stale: raised at its time after the last ok, cleared by the next")
        << "stale=10s"
        << "0:25 1..12:x 13:25"
        << "10 stale raised 10; 13 stale cleared 13";
    QTest::newRow("stale: ok readings keep it away") << "stale=2s"
                                                     << "0..20:25"
                                                     << "";
    // No reading is ever ok, so the silence counts from start() at 0 s.
    QTest::newRow("stale: an instrument that never answers, from the start")
        << "stale=10s"
        << "1..12:x"
        << "10 stale raised 10";
    // Nothing was fed between 0 s and 10 s, so the limit at 3 s passed unseen. One feed then
    // returns both events, the raise before the clear, and both tell the full 10 s.
    QTest::newRow("stale: a silence no look caught is told by the next ok reading")
        << "stale=3s"
        << "0:25 10:25"
        << "10 stale raised 10; 10 stale cleared 10";
    // The failed reads leave the temperature alarm as it is while stale is raised. At 5 s one
    // reading clears both, and stale is expected first although its rule stands second.
    QTest::newRow("stale and a value rule together")
        << "temperature_c>30 stale=3s"
        << "0:31 1..4:x 5:29"
        << "0 temperature_c_high raised 31; 3 stale raised 3; 5 stale cleared 5; "
           "5 temperature_c_high cleared 29";
    // Two rules on the same quantity keep separate states: 20 lies between the thresholds and
    // clears whichever is raised.
    QTest::newRow("low and high on one quantity")
        << "temperature_c>30 temperature_c<10"
        << "0:20 1:31 2:20 3:9 4:20"
        << "1 temperature_c_high raised 31; 2 temperature_c_high cleared 20; "
           "3 temperature_c_low raised 9; 4 temperature_c_low cleared 20";
    // After the jump from 101 s back to 0 s the wait begins anew and ends at 3 s. The second
    // already waited at 100 s is not added.
    QTest::newRow("clock started again: the on-delay counts from the new time")
        << "temperature_c>30:on=3s"
        << "100:31 101:31 0:31 1:31 2:31 3:31"
        << "3 temperature_c_high raised 31";
    // The last ok reading was at 100 s, which is ahead of the new clock. The silence is counted
    // from 0 s instead, without the 5 s gathered before, so the limit is met at 10 s.
    QTest::newRow("clock started again: stale counts from the new time")
        << "stale=10s"
        << "0..100:25 101..105:x 0..11:x"
        << "10 stale raised 10";
    // The jump itself must give no event: neither a clear nor a second raise at 0 s.
    QTest::newRow("clock started again: a raised alarm stays raised")
        << "temperature_c>30"
        << "100:31 0:31 1:29"
        << "100 temperature_c_high raised 31; 1 temperature_c_high cleared 29";
}

void TestAlarmEngine::scripts()
{
    QFETCH(QString, rules);
    QFETCH(QString, script);
    QFETCH(QString, events);
    QCOMPARE(run(rules, script), events);
}

void TestAlarmEngine::keepsValueAndExtreme()
{
    AlarmEngine engine(rulesOf(QStringLiteral("temperature_c>30:on=1s humidity_rh<20")));
    engine.start({1}, 0, T0);
    // Starts the on-delay only. raisedValue below is therefore the 31.5 read when the delay was
    // over, not this 30.5.
    engine.feed(sample(1, 0, true, 30.5));
    engine.feed(sample(1, 1, true, 31.5));
    engine.feed(sample(1, 2, true, 33));
    // A failed read with the highest value of all: extreme must stay at 33.
    engine.feed(sample(1, 3, false, 40));
    engine.feed(sample(1, 4, true, 32));
    // high is read again after later feeds, so this test relies on the engine keeping a status in
    // its place while samples come in.
    const AlarmStatus *high = engine.status(1, QStringLiteral("temperature_c_high"));
    QVERIFY(high);
    QVERIFY(high->raised);
    QCOMPARE(high->sinceUs, us(1));
    QCOMPARE(high->since, T0.addSecs(1));
    QCOMPARE(high->raisedValue, std::optional<double>(31.5));
    QCOMPARE(high->extreme, std::optional<double>(33));

    engine.feed(sample(1, 5, true, 15, QStringLiteral("humidity_rh")));
    engine.feed(sample(1, 6, true, 12, QStringLiteral("humidity_rh")));
    engine.feed(sample(1, 7, true, 18, QStringLiteral("humidity_rh")));
    const AlarmStatus *low = engine.status(1, QStringLiteral("humidity_rh_low"));
    QVERIFY(low);
    QCOMPARE(low->raisedValue, std::optional<double>(15));
    // For a low rule the extreme is the lowest value: 12, although 18 came after it.
    QCOMPARE(low->extreme, std::optional<double>(12));

    // Kept after the clear, until the next raise.
    const std::vector<AlarmEvent> cleared = engine.feed(sample(1, 8, true, 29));
    QCOMPARE(cleared.size(), std::size_t(1));
    QCOMPARE(cleared[0].threshold, 30.0);
    QCOMPARE(cleared[0].time, T0.addSecs(8));
    QVERIFY(!high->raised);
    // sinceUs tells when the present state began, so after the clear it is 8 s and no longer the
    // time of the raise.
    QCOMPARE(high->sinceUs, us(8));
    QCOMPARE(high->extreme, std::optional<double>(33));
    // A null pointer is expected both for a rule that was not given and for an address not heard
    // of.
    QVERIFY(!engine.status(1, QStringLiteral("stale")));
    QVERIFY(!engine.status(2, QStringLiteral("temperature_c_high")));
}

void TestAlarmEngine::addressesHaveTheirOwnStates()
{
    AlarmEngine engine(rulesOf(QStringLiteral("temperature_c>30 stale=5s")));
    engine.start({1, 2}, 0, T0);
    QStringList events;
    // Address 2 answers only at 0.5 s, so its 5 s of silence are full at the poll at 5.5 s.
    // Address 1 goes above 30 from 2 s on and stays ok throughout.
    for (int t = 0; t <= 6; ++t) {
        for (const AlarmEvent &e : engine.feed(sample(1, t, true, t >= 2 ? 31 : 25)))
            events << QStringLiteral("%1:%2").arg(e.address).arg(eventText(e));
        for (const AlarmEvent &e : engine.feed(sample(2, t + 0.5, t < 1, 25)))
            events << QStringLiteral("%1:%2").arg(e.address).arg(eventText(e));
    }
    // A third address first heard late counts its silence from the start.
    for (const AlarmEvent &e : engine.feed(sample(3, 7, false, std::nullopt)))
        events << QStringLiteral("%1:%2").arg(e.address).arg(eventText(e));
    QCOMPARE(events.join(QStringLiteral("; ")),
             QStringLiteral("1:2 temperature_c_high raised 31; 2:5.5 stale raised 5; "
                            "3:7 stale raised 7"));
    // Address 3 was not named in start(); feeding a sample for it was enough to add it.
    QCOMPARE(engine.addresses(), (std::vector<int>{1, 2, 3}));
    QVERIFY(engine.status(1, QStringLiteral("temperature_c_high"))->raised);
    QVERIFY(!engine.status(2, QStringLiteral("temperature_c_high"))->raised);
    QVERIFY(!engine.status(1, QStringLiteral("stale"))->raised);
    QVERIFY(engine.status(2, QStringLiteral("stale"))->raised);
}

void TestAlarmEngine::countsRaisesAndTimeInAlarm()
{
    AlarmEngine engine(rulesOf(QStringLiteral("temperature_c>30 temperature_c>35:name=hot")));
    engine.start({1, 2}, 0, T0);
    // Address 1 above 30 over 10..20 s and from 30 s on; above 35 over 15..20 s.
    const std::vector<std::pair<double, double>> steps{{0, 25},  {10, 31}, {15, 36},
                                                       {20, 29}, {30, 31}, {40, 31}};
    for (const auto &[t, value] : steps)
        engine.feed(sample(1, t, true, value));
    // Stays below both thresholds, so any count at address 2 would have to come from address 1.
    engine.feed(sample(2, 40, true, 25));

    QCOMPARE(engine.raises(1, QStringLiteral("temperature_c_high")), quint64(2));
    QCOMPARE(engine.raises(1, QStringLiteral("hot")), quint64(1));
    QCOMPARE(engine.raises(2, QStringLiteral("temperature_c_high")), quint64(0));
    // An address never fed or named has no raises; asking for it is allowed and gives 0.
    QCOMPARE(engine.raises(3, QStringLiteral("temperature_c_high")), quint64(0));
    // The open alarm counted up to now: 10 s closed and 20 s open at 50 s.
    QCOMPARE(engine.alarmUs(1, QStringLiteral("temperature_c_high"), us(50)), us(30));
    QCOMPARE(engine.alarmUs(1, QStringLiteral("hot"), us(50)), us(5));
    // Any alarm at all: 10..20 and 30..50, the overlap counted once.
    QCOMPARE(engine.addressAlarmUs(1, us(50)), us(30));
    QCOMPARE(engine.addressAlarmUs(2, us(50)), qint64(0));
}

void TestAlarmEngine::startBeginsAnew()
{
    AlarmEngine engine(rulesOf(QStringLiteral("temperature_c>30 stale=10s")));
    engine.start({1}, 0, T0);
    engine.feed(sample(1, 0, true, 31));
    QCOMPARE(engine.raises(1, QStringLiteral("temperature_c_high")), quint64(1));

    // Starting again while the alarm is raised must forget the state, the raise count and the time
    // in alarm together.
    engine.start({1}, us(1000), T0.addSecs(1000));
    const AlarmStatus *high = engine.status(1, QStringLiteral("temperature_c_high"));
    QVERIFY(high);
    QVERIFY(!high->raised);
    QCOMPARE(high->sinceUs, us(1000));
    QCOMPARE(engine.raises(1, QStringLiteral("temperature_c_high")), quint64(0));
    QCOMPARE(engine.alarmUs(1, QStringLiteral("temperature_c_high"), us(2000)), qint64(0));
    // Still above: raised again, as new.
    QCOMPARE(engine.feed(sample(1, 1000, true, 31)).size(), std::size_t(1));
    // The silence counts from the new start at 1000 s and the ok reading there: 9.9 s is too
    // short, 10 s is enough. The single event above also shows that the old silence was dropped.
    QVERIFY(engine.advance(us(1009.9), T0).empty());
    const std::vector<AlarmEvent> stale = engine.advance(us(1010), T0.addSecs(1010));
    QCOMPARE(stale.size(), std::size_t(1));
    QCOMPARE(eventText(stale[0]), QStringLiteral("1010 stale raised 10"));
}

void TestAlarmEngine::clockGoingBackKeepsTimeInAlarm()
{
    AlarmEngine engine(rulesOf(QStringLiteral("temperature_c>30")));
    engine.start({1}, 0, T0);
    engine.feed(sample(1, 100, true, 31));
    engine.feed(sample(1, 110, true, 31));
    // Started again at 0: the 10 s before are kept, the new ones added.
    engine.feed(sample(1, 0, true, 31));
    // 10 s from before the jump, 100 s to 110 s, and 5 s on the new clock.
    QCOMPARE(engine.alarmUs(1, QStringLiteral("temperature_c_high"), us(5)), us(15));
    QCOMPARE(engine.addressAlarmUs(1, us(5)), us(15));
    engine.feed(sample(1, 8, true, 29));
    // Cleared at 8 s, so the total stops at 10 + 8 = 18 s, however much later it is asked for.
    QCOMPARE(engine.alarmUs(1, QStringLiteral("temperature_c_high"), us(50)), us(18));
    QCOMPARE(engine.addressAlarmUs(1, us(50)), us(18));
    QCOMPARE(engine.raises(1, QStringLiteral("temperature_c_high")), quint64(1));
}

void TestAlarmEngine::advanceRaisesStaleWithoutReadings()
{
    AlarmEngine engine(rulesOf(QStringLiteral("stale=10s")));
    // The clock does not start at 0 here: address 2, never heard, is due at 5 + 10 = 15 s, and
    // address 1, heard at 8 s, at 18 s.
    engine.start({1, 2}, us(5), T0);
    engine.feed(sample(1, 8, true, 25));
    QVERIFY(engine.advance(us(14.9), T0).empty());
    std::vector<AlarmEvent> events = engine.advance(us(15), T0.addSecs(15));
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events[0].address, 2);
    QVERIFY(events[0].stale);
    // For a stale rule the threshold is its limit in seconds.
    QCOMPARE(events[0].threshold, 10.0);
    QCOMPARE(events[0].time, T0.addSecs(15));
    events = engine.advance(us(18), T0);
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events[0].address, 1);
    // Raised once, however often looked at; the longest silence kept.
    QVERIFY(engine.advance(us(30), T0).empty());
    // advance() was last called at 30 s, and 30 - 5 gives 25 s of silence, so the extreme goes on
    // growing without a new event.
    QCOMPARE(engine.status(2, QStringLiteral("stale"))->extreme, std::optional<double>(25));
}

void TestAlarmEngine::noiseAroundThresholdGivesAtMostOneTransition_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<quint32>("seed");
    // The most events allowed; -1 asks for the opposite, that there are many.
    QTest::addColumn<int>("most");
    QTest::newRow("hyst 0.5") << "temperature_c>30:hyst=0.5" << 5061u << 1;
    QTest::newRow("hyst 0.5, another seed") << "temperature_c>30:hyst=0.5" << 42u << 1;
    QTest::newRow("hyst 0.5 with delays")
        << "temperature_c>30:hyst=0.5:on=60s:off=60s" << 5061u << 1;
    QTest::newRow("low, hyst 0.5") << "temperature_c<30:hyst=0.5" << 5061u << 1;
    // Without hysteresis the same noise chatters: the rows above test something.
    QTest::newRow("no hysteresis chatters") << "temperature_c>30" << 5061u << -1;
}

void TestAlarmEngine::noiseAroundThresholdGivesAtMostOneTransition()
{
    QFETCH(QString, rule);
    QFETCH(quint32, seed);
    QFETCH(int, most);
    AlarmEngine engine(rulesOf(rule));
    engine.start({1}, 0, T0);
    std::mt19937 random(seed);
    // Values stay between 29.7 and 30.3. With a hysteresis of 0.5 a high alarm clears below 29.5
    // and a low one above 30.5, which the noise cannot reach, so one raise is the most there can
    // be, whatever the seed.
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    int transitions = 0;
    // One reading a second for an hour. Raises and clears both count as transitions.
    for (int t = 0; t < 3600; ++t)
        transitions += int(engine.feed(sample(1, t, true, 30.0 + noise(random))).size());
    if (most < 0)
        QVERIFY2(transitions > 100, qPrintable(QString::number(transitions)));
    else
        QVERIFY2(transitions <= most, qPrintable(QString::number(transitions)));
}

void TestAlarmEngine::stepRaisesWithinOnePollAfterOnDelay_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("poll");
    QTest::addColumn<double>("delay");
    // The steps lie on a poll, just after one, in between and just before the next, as the wait
    // can begin only when a poll sees the new value.
    for (const double step : {100.0, 100.001, 100.4, 100.999}) {
        QTest::addRow("on 60s, step at %g", step)
            << "temperature_c>30:on=60s" << step << 1.0 << 60.0;
        QTest::addRow("no delay, step at %g", step) << "temperature_c>30" << step << 1.0 << 0.0;
        QTest::addRow("on 60s, poll 2.5 s, step at %g", step)
            << "temperature_c>30:on=60s" << step << 2.5 << 60.0;
        QTest::addRow("low, on 1500ms, step at %g", step)
            << "temperature_c<20:on=1500ms" << step << 1.0 << 1.5;
    }
}

void TestAlarmEngine::stepRaisesWithinOnePollAfterOnDelay()
{
    QFETCH(QString, rule);
    QFETCH(double, step);
    QFETCH(double, poll);
    QFETCH(double, delay);
    const bool high = rule.contains('>');
    AlarmEngine engine(rulesOf(rule));
    engine.start({1}, 0, T0);
    std::optional<qint64> raisedUs;
    // k * poll avoids the error that adding up poll would gather. The loop ends at the first
    // raise, and reaching 400 s without one fails the check below.
    for (int k = 0; k * poll < 400 && !raisedUs; ++k) {
        const double t = k * poll;
        // 25 lies between the two thresholds used, 20 and 30, so before the step neither kind of
        // rule is past its own.
        const double value = t >= step ? (high ? 35 : 15) : 25;
        for (const AlarmEvent &e : engine.feed(sample(1, t, true, value)))
            raisedUs = e.monotonicUs;
    }
    QVERIFY(raisedUs);
    // The delay counts from the first reading past the threshold; a delay
    // of whole polls thus ends within one poll after step + delay.
    const double first = std::ceil(step / poll) * poll;
    const QString raised = QString::number(double(*raisedUs) / 1e6);
    // For a step at 100.4 s polled every 2.5 s, the first reading past it is at 102.5 s, so with a
    // delay of 60 s the raise is due from 162.5 s to 165 s.
    QVERIFY2(*raisedUs >= us(first + delay) && *raisedUs <= us(first + delay + poll),
             qPrintable(raised));
    QVERIFY2(*raisedUs >= us(step + delay), qPrintable(raised));
    // Left out for 1.5 s polled every second: a step at 100.4 s is seen at 101 s, the delay ends
    // at 102.5 s and the poll at 103 s raises, which is later than 100.4 + 1.5 + 1 = 102.9 s.
    if (std::fmod(delay, poll) == 0)
        QVERIFY2(*raisedUs <= us(step + delay + poll), qPrintable(raised));
}

void TestAlarmEngine::staleRaisesWithinOnePollAfterItsTime_data()
{
    QTest::addColumn<double>("lastOk");
    QTest::addColumn<double>("poll");
    for (const double poll : {1.0, 0.25, 3.0}) {
        for (const double lastOk : {0.0, 50.0, 50.75})
            QTest::addRow("poll %g, last ok at %g", poll, lastOk) << lastOk << poll;
    }
}

// Failed reads after the last ok, polled at the same pace.
void TestAlarmEngine::staleRaisesWithinOnePollAfterItsTime()
{
    QFETCH(double, lastOk);
    QFETCH(double, poll);
    AlarmEngine engine(rulesOf(QStringLiteral("stale=10s")));
    engine.start({1}, 0, T0);
    std::optional<qint64> raisedUs;
    for (int k = 0; k * poll < 200 && !raisedUs; ++k) {
        const double t = k * poll;
        const bool ok = t <= lastOk;
        for (const AlarmEvent &e : engine.feed(sample(1, t, ok, 25)))
            raisedUs = e.monotonicUs;
    }
    QVERIFY(raisedUs);
    // The last ok is the last poll at or before lastOk.
    const double last = std::floor(lastOk / poll + 1e-9) * poll;
    // In that example the silence is full at 58 s, and the poll at 60 s is the first to see it,
    // within the 61 s allowed.
    QVERIFY2(*raisedUs >= us(last + 10) && *raisedUs <= us(last + 10 + poll),
             qPrintable(QString::number(double(*raisedUs) / 1e6)));
}

void TestAlarmEngine::sampleFromReading_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("ok") << int(readings::TransactionStatus::Ok) << true;
    QTest::newRow("invalid") << int(readings::TransactionStatus::Invalid) << false;
    QTest::newRow("no reply") << int(readings::TransactionStatus::NoReply) << false;
}

// Rules name the record's columns; every quantity, derived ones too, reaches
// the engine under that name, and only an ok read counts as ok.
void TestAlarmEngine::sampleFromReading()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    readings::Reading reading;
    reading.address = 7;
    reading.monotonicUs = 123456;
    reading.time = QDateTime::fromMSecsSinceEpoch(1798761600000);
    reading.status = readings::TransactionStatus(status);
    // The same values go in for each status, so the rows differ in the ok flag alone: a failed
    // reading still passes its values on.
    reading.values[std::size_t(readings::Quantity::Temperature)] = 25.0;
    reading.values[std::size_t(readings::Quantity::Humidity)] = 60.0;
    reading.values[std::size_t(readings::Quantity::DewPoint)] = 16.69;

    const AlarmSample sample = alarmSampleFor(reading);
    QCOMPARE(sample.address, 7);
    QCOMPARE(sample.monotonicUs, qint64(123456));
    QCOMPARE(sample.time, reading.time);
    QCOMPARE(sample.ok, ok);
    QCOMPARE(sample.value(QStringLiteral("temperature_c")), std::optional<double>(25.0));
    QCOMPARE(sample.value(QStringLiteral("humidity_rh")), std::optional<double>(60.0));
    QCOMPARE(sample.value(QStringLiteral("dew_point_c")), std::optional<double>(16.69));
    // This quantity was not set in the reading, so it must have no value in the sample, not a 0.
    QVERIFY(!sample.value(QStringLiteral("absolute_humidity_gm3")));
    // The order is compared too, so a key that is added or moved has to be changed here as well.
    QCOMPARE(alarmQuantityKeys(),
             (QStringList{"temperature_c", "humidity_rh", "dew_point_c", "absolute_humidity_gm3"}));
}

// Runs the tests without an application object, which will do because they pass all times in and
// wait for no event.
QTEST_APPLESS_MAIN(TestAlarmEngine)
#include "tst_alarmengine.moc"
