/*
 * Runs AlarmCommand with one made-up alarm event and checks the notices and counters that come of
 * it. One test gives it a program that outlasts its time limit, the other a program that does not
 * exist. Both wait in the event loop until two notices have come, then compare their texts.
 */
#include "logger/alarmcommand.h"

#include <QSignalSpy>
#include <QtTest>

class TestAlarmCommand : public QObject
{
    Q_OBJECT

private slots:
    void hungRunIsKilled();
    void missingProgramIsTold();
};

namespace {

AlarmEvent raised()
{
    AlarmEvent event;
    event.time = QDateTime::currentDateTime();
    event.address = 7;
    event.rule = QStringLiteral("stale");
    event.stale = true;
    event.value = 2.5;
    event.threshold = 2;
    return event;
}

// Each notice's text is the signal's first argument.
QStringList spied(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &arguments : spy)
        lines << arguments.constFirst().toString();
    return lines;
}

} // namespace

void TestAlarmCommand::hungRunIsKilled()
{
    // The limit is in milliseconds, 200 being the 0.2 s of the notice; sleep would take 30 seconds
    // and so surely passes it.
    AlarmCommand command({QStringLiteral("sleep"), QStringLiteral("30")}, 200);
    QSignalSpy notices(&command, &AlarmCommand::notice);
    command.run(raised());
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 10000);
    QCOMPARE(spied(notices),
             (QStringList{"on-alarm for address 7 stale raised: still running after 0.2 s, killed",
                          "on-alarm for address 7 stale raised: sleep ended by a signal"}));
    QCOMPARE(command.runs(), quint64(1));
    // The kill and the end it causes give two notices but count as one failure of one run.
    QCOMPARE(command.failures(), quint64(1));
}

void TestAlarmCommand::missingProgramIsTold()
{
    AlarmCommand command({QStringLiteral("/nonexistent/th5061e-hook")});
    QSignalSpy notices(&command, &AlarmCommand::notice);
    command.run(raised());
    // The next event of the rule runs again: a failure holds nothing up.
    command.run(raised());
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 10000);
    // One notice for each run. The system's reason after the colon is not compared, as its wording
    // may differ.
    for (const QString &line : spied(notices))
        QVERIFY2(line.startsWith(QLatin1String("on-alarm for address 7 stale raised: cannot run "
                                               "/nonexistent/th5061e-hook: ")),
                 qPrintable(line));
    QCOMPARE(command.failures(), quint64(2));
}

QTEST_GUILESS_MAIN(TestAlarmCommand)
#include "tst_alarmcommand.moc"
