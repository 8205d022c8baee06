/*
 * Runs rule texts through alarmrule::parse and checks what comes back: the parsed fields for texts
 * that must be accepted, and the exact error message for texts that must be refused. The rows come
 * from QtTest data tables, and both tests pass the same list of known quantities. Two further
 * tests check the duration reader on its own and the search for two rules that end up with one
 * name. The messages are compared as whole strings, so a change of wording in the parser has to be
 * repeated here.
 */
#include "alarms/alarmrule.h"

#include <QtTest>

namespace {

// The order counts as well as the content: the message for an unknown quantity lists the names in
// this order, and badRules_data() spells that list out again.
const QStringList Quantities{QStringLiteral("temperature_c"), QStringLiteral("humidity_rh"),
                             QStringLiteral("dew_point_c"),
                             QStringLiteral("absolute_humidity_gm3")};

// Ends the message both for an empty rule and for a text that has neither > nor <.
const QString Forms = QStringLiteral("QUANTITY>NUMBER or QUANTITY<NUMBER (then :hyst=NUMBER, "
                                     ":on=DURATION, :off=DURATION, :name=NAME), or stale=DURATION");
// Both ends belong to the range: 0s and 24h are accepted in goodRules_data(), while 25h is refused
// below.
const QString ValueDurations =
    QStringLiteral("a whole number with ms, s, min or h, from 0 to 24h, e.g. 60s");
// Differs from ValueDurations in its lower end: a stale time of zero is refused, while a delay of
// zero is fine.
const QString StaleDurations =
    QStringLiteral("a whole number with ms, s, min or h, from 1ms to 24h, e.g. 30s");

// A text other than "high" or "low" falls through to Stale. A misspelt kind in the row of a value
// rule therefore shows up as a failed comparison in goodRules(), but in the row of a stale rule it
// would go unnoticed.
AlarmRule::Kind kindOf(const QString &text)
{
    return text == QLatin1String("high")  ? AlarmRule::Kind::High
           : text == QLatin1String("low") ? AlarmRule::Kind::Low
                                          : AlarmRule::Kind::Stale;
}

} // namespace

// QtTest calls each slot whose name ends in _data before its namesake, to fill the table, and then
// runs the namesake once per row. duplicateNames() has no table and runs once.
class TestAlarmRule : public QObject
{
    Q_OBJECT
private slots:
    void goodRules_data();
    void goodRules();
    void badRules_data();
    void badRules();
    void durations_data();
    void durations();
    void duplicateNames();
};

void TestAlarmRule::goodRules_data()
{
    // The column names and types here have to match the QFETCH lines in goodRules(). Plain string
    // literals are stored as QString, but an int does not fit a qint64 column, hence the qint64()
    // around the times.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<qint64>("onUs");
    QTest::addColumn<qint64>("offUs");
    QTest::addColumn<qint64>("staleUs");
    QTest::addColumn<QString>("name");

    // Times are kept in microseconds: 60s is 60 * 1000000 = 60000000. Without a name part the name
    // is built from the quantity and the kind, here temperature_c_high.
    QTest::newRow("high with all parts") << "temperature_c>30:hyst=0.5:on=60s:off=60s"
                                         << "high"
                                         << "temperature_c" << 30.0 << 0.5 << qint64(60000000)
                                         << qint64(60000000) << qint64(0) << "temperature_c_high";
    // Parts that are left out read as 0, so this rule has no hysteresis and no delays.
    QTest::newRow("low, nothing else")
        << "humidity_rh<20"
        << "low"
        << "humidity_rh" << 20.0 << 0.0 << qint64(0) << qint64(0) << qint64(0) << "humidity_rh_low";
    QTest::newRow("derived quantity") << "dew_point_c>18:hyst=1"
                                      << "high"
                                      << "dew_point_c" << 18.0 << 1.0 << qint64(0) << qint64(0)
                                      << qint64(0) << "dew_point_c_high";
    // The minus sign belongs to the number after the <. Here off comes before on, and each must
    // still land in its own field: 1500ms is 1500000 us and 2min is 120000000 us.
    QTest::newRow("negative threshold, parts in any order")
        << "temperature_c<-5.5:off=2min:on=1500ms"
        << "low"
        << "temperature_c" << -5.5 << 0.0 << qint64(1500000) << qint64(120000000) << qint64(0)
        << "temperature_c_low";
    // Exponent notation is accepted: 1.5e1 is 15.
    QTest::newRow("exponent threshold") << "absolute_humidity_gm3>1.5e1"
                                        << "high"
                                        << "absolute_humidity_gm3" << 15.0 << 0.0 << qint64(0)
                                        << qint64(0) << qint64(0) << "absolute_humidity_gm3_high";
    // A given name replaces the built one completely; nothing is added to it.
    QTest::newRow("given name") << "temperature_c>35:name=temperature_c_critical"
                                << "high"
                                << "temperature_c" << 35.0 << 0.0 << qint64(0) << qint64(0)
                                << qint64(0) << "temperature_c_critical";
    // A stale rule has no quantity and no threshold, so those fields stay empty and 0, and its
    // name defaults to the bare word "stale".
    QTest::newRow("stale") << "stale=30s"
                           << "stale"
                           << "" << 0.0 << 0.0 << qint64(0) << qint64(0) << qint64(30000000)
                           << "stale";
    // 1h is 3600 * 1000000 = 3600000000 us, which is already more than a 32-bit int can hold.
    QTest::newRow("stale in hours, named")
        << "stale=1h:name=gone"
        << "stale"
        << "" << 0.0 << 0.0 << qint64(0) << qint64(0) << qint64(3600000000) << "gone";
    // 24h is the upper limit itself and still allowed: 86400 s, or 86400000000 us. An explicit 0s
    // gives the same as leaving the part out.
    QTest::newRow("longest delay") << "humidity_rh>90:on=24h:off=0s"
                                   << "high"
                                   << "humidity_rh" << 90.0 << 0.0 << qint64(86400000000)
                                   << qint64(0) << qint64(0) << "humidity_rh_high";
}

void TestAlarmRule::goodRules()
{
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, quantity);
    QFETCH(double, threshold);
    QFETCH(double, hysteresis);
    QFETCH(qint64, onUs);
    QFETCH(qint64, offUs);
    QFETCH(qint64, staleUs);
    QFETCH(QString, name);

    QString error;
    const std::optional<AlarmRule> rule = alarmrule::parse(text, Quantities, &error);
    // A failed QVERIFY2 returns from the test, so the lines below dereference the rule only when
    // there is one. The parser's own message is shown as the reason.
    QVERIFY2(rule, qPrintable(error));
    QCOMPARE(rule->kind, kindOf(kind));
    // Qt treats a null QString and an empty one as equal, so the "" in the stale rows matches
    // either.
    QCOMPARE(rule->quantity, quantity);
    QCOMPARE(rule->threshold, threshold);
    QCOMPARE(rule->hysteresis, hysteresis);
    QCOMPARE(rule->onDelayUs, onUs);
    QCOMPARE(rule->offDelayUs, offUs);
    QCOMPARE(rule->staleUs, staleUs);
    QCOMPARE(rule->name(), name);
}

void TestAlarmRule::badRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString quantities =
        QStringLiteral("temperature_c, humidity_rh, dew_point_c, absolute_humidity_gm3");
    QTest::newRow("empty") << ""
                           << "the rule is empty; allowed: " + Forms;
    // An = does not count as a comparison, so the whole text is quoted back.
    QTest::newRow("no comparison") << "temperature_c=30"
                                   << "\"temperature_c=30\" has no > or <; "
                                      "allowed: " +
                                          Forms;
    QTest::newRow("unknown quantity") << "temp>30"
                                      << "quantity \"temp\" is not known; allowed: " + quantities;
    // The quantity is what stands before the > or <. Here that is nothing, which is reported as an
    // unknown quantity and not as an empty rule.
    QTest::newRow("no quantity") << ">30"
                                 << "quantity \"\" is not known; allowed: " + quantities;
    QTest::newRow("threshold not a number")
        << "temperature_c>hot"
        << "threshold \"hot\" is not a number; allowed: a decimal number such as 30 or -5.5";
    // There is no >= operator. The rule is split at the >, and the = stays at the front of the
    // threshold, which then is not a number.
    QTest::newRow("at or above") << "temperature_c>=30"
                                 << "threshold \"=30\" is not a number; allowed: a decimal number "
                                    "such as 30 or -5.5";
    QTest::newRow("decimal comma") << "temperature_c>30,5"
                                   << "threshold \"30,5\" is not a number; allowed: a decimal "
                                      "number such as 30 or -5.5";
    QTest::newRow("no threshold") << "humidity_rh<"
                                  << "threshold \"\" is not a number; allowed: a decimal number "
                                     "such as 30 or -5.5";
    // Blanks are not trimmed: the message quotes the threshold with its leading blank.
    QTest::newRow("threshold with a blank")
        << "humidity_rh< 20"
        << "threshold \" 20\" is not a number; allowed: a decimal number such as 30 or -5.5";
    // The text has the form of a number but lies far beyond the largest double, about 1.8e308, and
    // must not be let through as infinity.
    QTest::newRow("infinite threshold") << "temperature_c>1e999"
                                        << "threshold \"1e999\" is not a number; allowed: a "
                                           "decimal number such as 30 or -5.5";
    QTest::newRow("negative hysteresis")
        << "temperature_c>30:hyst=-1"
        << "hyst: \"-1\" is not allowed; allowed: a number of 0 or more, e.g. 0.5";
    QTest::newRow("hysteresis not a number")
        << "temperature_c>30:hyst="
        << "hyst: \"\" is not allowed; allowed: a number of 0 or "
           "more, e.g. 0.5";
    QTest::newRow("delay without unit") << "temperature_c>30:on=60"
                                        << "on: \"60\" is not allowed; allowed: " + ValueDurations;
    QTest::newRow("delay with a fraction")
        << "temperature_c>30:off=1.5s"
        << "off: \"1.5s\" is not allowed; allowed: " + ValueDurations;
    // Minutes are written min, so a lone m is an unknown unit.
    QTest::newRow("delay unknown unit") << "temperature_c>30:on=5m"
                                        << "on: \"5m\" is not allowed; allowed: " + ValueDurations;
    QTest::newRow("delay too long") << "temperature_c>30:on=25h"
                                    << "on: \"25h\" is not allowed; allowed: " + ValueDurations;
    // This many hours would be about 3.6e21 us, while a qint64 ends near 9.2e18. The value has to
    // be refused without a wrapped product slipping into the allowed range.
    QTest::newRow("delay huge") << "temperature_c>30:on=999999999999h"
                                << "on: \"999999999999h\" is not allowed; allowed: " +
                                       ValueDurations;
    QTest::newRow("unknown part") << "temperature_c>30:delay=5s"
                                  << "\"delay=5s\" is not a part of a value rule; allowed: "
                                     "hyst=NUMBER, on=DURATION, off=DURATION, name=NAME";
    // A known key without its = is reported like an unknown part, not as a missing value.
    QTest::newRow("part without value") << "temperature_c>30:hyst"
                                        << "\"hyst\" is not a part of a value rule; allowed: "
                                           "hyst=NUMBER, on=DURATION, off=DURATION, name=NAME";
    // A colon at the end starts one more part, which is empty and therefore refused.
    QTest::newRow("empty part") << "temperature_c>30:"
                                << "\"\" is not a part of a value rule; allowed: hyst=NUMBER, "
                                   "on=DURATION, off=DURATION, name=NAME";
    // Neither the first nor the last value wins; a repeated key is an error even though both
    // values are valid.
    QTest::newRow("part twice") << "temperature_c>30:on=1s:on=2s"
                                << "on= is given twice; allowed: once";
    QTest::newRow("bad name") << "temperature_c>30:name=Too Hot"
                              << "name: \"Too Hot\" is not allowed; allowed: 1 to 64 of a-z, 0-9 "
                                 "and _";
    QTest::newRow("name with a slash") << "temperature_c>30:name=a/b"
                                       << "name: \"a/b\" is not allowed; allowed: 1 to 64 of a-z, "
                                          "0-9 and _";
    // The bare word stale gets a message of its own instead of the one about a missing > or <.
    QTest::newRow("stale without time")
        << "stale"
        << "stale: no time given; allowed: stale=DURATION, " + StaleDurations;
    QTest::newRow("stale zero") << "stale=0s"
                                << "stale: \"0s\" is not allowed; allowed: " + StaleDurations;
    QTest::newRow("stale without unit")
        << "stale=30"
        << "stale: \"30\" is not allowed; allowed: " + StaleDurations;
    // Hysteresis and delays belong to value rules; a stale rule takes a name and nothing else.
    QTest::newRow("stale with hysteresis")
        << "stale=30s:hyst=1"
        << "\"hyst=1\" is not a part of a stale rule; allowed: name=NAME";
    QTest::newRow("stale with delay")
        << "stale=30s:on=5s"
        << "\"on=5s\" is not a part of a stale rule; allowed: name=NAME";
}

void TestAlarmRule::badRules()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QString error;
    const std::optional<AlarmRule> rule = alarmrule::parse(text, Quantities, &error);
    // Both halves count: no rule may come back, and the message must match to the letter.
    QVERIFY(!rule);
    QCOMPARE(error, message);
}

void TestAlarmRule::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("us");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ms") << "250ms" << qint64(250000) << true;
    QTest::newRow("s") << "10s" << qint64(10000000) << true;
    QTest::newRow("min") << "3min" << qint64(180000000) << true;
    QTest::newRow("h") << "2h" << qint64(7200000000) << true;
    // Zero is a valid duration here, although stale=0s is refused as a rule. The lower limit for
    // stale times is thus a matter of the rule, not of reading the duration.
    QTest::newRow("zero") << "0ms" << qint64(0) << true;
    // Units are case sensitive, and neither a blank before the unit nor a sign before the number
    // is accepted. The 0 in these rows is only a filler that durations() does not compare.
    QTest::newRow("upper case") << "10S" << qint64(0) << false;
    QTest::newRow("blank") << "10 s" << qint64(0) << false;
    QTest::newRow("sign") << "+10s" << qint64(0) << false;
    QTest::newRow("unit only") << "s" << qint64(0) << false;
}

void TestAlarmRule::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, us);
    QFETCH(bool, valid);
    const std::optional<qint64> read = alarmrule::parseDurationUs(text);
    // An empty optional means the text was refused, which keeps a refusal apart from a valid
    // duration of 0.
    QCOMPARE(bool(read), valid);
    if (valid)
        QCOMPARE(*read, us);
}

void TestAlarmRule::duplicateNames()
{
    QString error;
    std::vector<AlarmRule> rules;
    // The names come out as temperature_c_high, temperature_c_low and stale. All three differ, so
    // duplicateName() has to return an empty string.
    for (const char *text : {"temperature_c>30", "temperature_c<0", "stale=10s"})
        rules.push_back(*alarmrule::parse(QString::fromLatin1(text), Quantities, &error));
    QCOMPARE(alarmrule::duplicateName(rules), QString());
    // The threshold is not part of the built name, so 35 gives temperature_c_high again and
    // clashes with the first rule.
    rules.push_back(*alarmrule::parse(QStringLiteral("temperature_c>35"), Quantities, &error));
    QCOMPARE(alarmrule::duplicateName(rules),
             QStringLiteral("two rules are named temperature_c_high; give one of them another "
                            "with :name=NAME"));
    // Setting the given name on the parsed rule is enough to end the clash, so the name must not
    // be fixed at parse time.
    rules.back().givenName = QStringLiteral("temperature_c_critical");
    QCOMPARE(alarmrule::duplicateName(rules), QString());
}

// The main function made here creates no application object. The moc include below it is needed
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_APPLESS_MAIN(TestAlarmRule)
#include "tst_alarmrule.moc"
