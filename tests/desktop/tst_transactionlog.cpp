/*
 * Checks a transaction log model on its own and inside a diagnostics window. append() collects a
 * transaction as pending; publishPending(), going live, or a timer while live turns pending
 * entries into rows. Past the capacity the oldest entry is dropped, pending or shown, and the
 * failure filter decides which rows are shown, copied and exported. The window keeps its model
 * live while it is open and not paused, takes transactions from the tracker's signals, and shows a
 * statistics object that its owner feeds.
 */
#include "desktop/desktopsettings.h"
#include "desktop/diagnosticswindow.h"
#include "desktop/transactionlogmodel.h"
#include "modbus/crc16.h"
#include "readings/linkstatistics.h"
#include "readings/transactiontracker.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <deque>

#include <time.h>

using readings::Transaction;
using readings::TransactionStatus;

// QFETCH and addColumn pass the status through QVariant, which needs the type declared at global
// scope before its first use.
Q_DECLARE_METATYPE(TransactionStatus)

namespace {

// 2024-05-01 08:30:15.123 UTC.
constexpr qint64 BaseMs = 1714552215123;

// A transaction whose request carries n, so rows can be told apart.
Transaction numbered(quint32 n, TransactionStatus status = TransactionStatus::Ok)
{
    // The request is 01 03 followed by n as four big-endian bytes, with no CRC: 258 gives 01 03 00
    // 00 01 02. The time also moves by n ms, so rows differ in both columns.
    Transaction t;
    t.sequence = n;
    t.expected.kind = modbus::RequestKind::MeasurementRead;
    t.request = QByteArray::fromHex("0103") + QByteArray(4, '\0');
    qToBigEndian(n, t.request.data() + 2);
    t.status = status;
    t.requestTime = QDateTime::fromMSecsSinceEpoch(BaseMs + n, Qt::UTC);
    return t;
}

// Undoes numbered() from the text the model shows; fromHex() skips the spaces. A missing row or a
// request of another length gives 0xffffffff, a number the tests do not use.
quint32 numberOf(const TransactionLogModel &model, int row)
{
    const QString hex = model.index(row, TransactionLogModel::RequestColumn).data().toString();
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return bytes.size() == 6 ? qFromBigEndian<quint32>(bytes.constData() + 2) : 0xffffffffu;
}

// Three rows of mixed kinds and statuses, as the copy and CSV tests see them.
void feedSample(TransactionLogModel &model)
{
    Transaction read;
    read.expected.kind = modbus::RequestKind::MeasurementRead;
    read.request = QByteArray::fromHex("010300000002c40b");
    read.reply = QByteArray::fromHex("010304012c01f4fa4d");
    read.requestTime = QDateTime::fromMSecsSinceEpoch(BaseMs, Qt::UTC);
    read.status = TransactionStatus::Ok;
    read.responseMs = 12.345678;
    model.append(read);

    // Copied from the answered read, so it differs just in what a missing reply changes. The
    // response time is reset rather than set to 0, so its column comes out empty, not 0.00.
    Transaction silent = read;
    silent.reply.clear();
    silent.requestTime = silent.requestTime.addMSecs(1000);
    silent.status = TransactionStatus::NoReply;
    silent.responseMs.reset();
    model.append(silent);

    Transaction refused;
    refused.expected.kind = modbus::RequestKind::LimitWrite;
    refused.request = QByteArray::fromHex("01060a0000648819");
    refused.reply = QByteArray::fromHex("0186028391");
    refused.requestTime = read.requestTime.addMSecs(2007);
    refused.status = TransactionStatus::Exception;
    refused.exceptionCode = 2;
    refused.responseMs = 3.5;
    model.append(refused);
}

// Byte for byte what feedSample() must export: CRLF line ends, times with their UTC offset,
// response times rounded to two decimals (12.345678 gives 12.35), the exception code as two hex
// digits. A missing reply or response time leaves an empty field, so each row keeps its five
// commas.
const char *const SampleCsv =
    "time,kind,request_hex,reply_hex,status,response_ms\r\n"
    "2024-05-01T08:30:15.123+00:00,read,01 03 00 00 00 02 C4 0B,01 03 04 01 2C 01 F4 FA "
    "4D,ok,12.35\r\n"
    "2024-05-01T08:30:16.123+00:00,read,01 03 00 00 00 02 C4 0B,,no_reply,\r\n"
    "2024-05-01T08:30:17.130+00:00,limit_write,01 06 0A 00 00 64 88 19,01 86 02 83 91,"
    "exception_02,3.50\r\n";

// A missing label yields a text that names it, so a failed comparison tells which one it was
// instead of crashing on null.
QString label(const QWidget &window, const char *name)
{
    const auto *found = window.findChild<QLabel *>(QString::fromLatin1(name));
    return found ? found->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

} // namespace

class TransactionLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keepsTheLastHundredThousand();
    void failureFilter_data();
    void failureFilter();
    void dropsAndFilterAgreeWithAReference();
    void collectedWhileClosedShowsAsPublishedAtOnce();
    void publishesOnTheTimerOnlyWhileLive();
    void copiesRowsAsShown();
    void writesCsv();

    void windowCollectsWhileClosedOrPaused();
    void windowShowsAndResetsStatistics();
    void windowCopiesSelectionOnCtrlC();
    void windowSavesCsvAndRefusesAFolder();
    void windowRemembersItsGeometry();

private:
    // Shared by the window tests; each takes a subfolder of its own, so a geometry saved by one is
    // not restored in another.
    QTemporaryDir m_dir;
};

void TransactionLogTest::initTestCase()
{
    // Local time is UTC here, so the expected times are plain literals.
    qputenv("TZ", "UTC");
    // Makes the C library take up the changed TZ now, before the first time is formatted.
    tzset();
    QVERIFY(m_dir.isValid());
}

void TransactionLogTest::keepsTheLastHundredThousand()
{
    TransactionLogModel model;
    QCOMPARE(model.capacity(), 100000);
    // All 100050 go in before the first publish, so the 50 oldest are dropped while still pending
    // and already count as dropped.
    for (quint32 n = 1; n <= 100050; ++n)
        model.append(numbered(n, n % 10 == 0 ? TransactionStatus::NoReply : TransactionStatus::Ok));
    QCOMPARE(model.rowCount(), 0);
    model.publishPending();
    QCOMPARE(model.rowCount(), 100000);
    QCOMPARE(model.droppedCount(), quint64(50));
    QCOMPARE(numberOf(model, 0), 51u);
    QCOMPARE(numberOf(model, 99999), 100050u);

    // Published rows make way at the front for new ones.
    for (quint32 n = 100051; n <= 100060; ++n)
        model.append(numbered(n, TransactionStatus::BadCrc));
    model.publishPending();
    QCOMPARE(model.rowCount(), 100000);
    QCOMPARE(model.droppedCount(), quint64(60));
    QCOMPARE(numberOf(model, 0), 61u);
    QCOMPARE(numberOf(model, 99999), 100060u);

    // Failures among 61..100060: every tenth (70..100050) and the last ten.
    model.setFailuresOnly(true);
    // (100050 - 70) / 10 + 1 = 9999 without a reply. 100060 is a multiple of ten too, but it was
    // fed with a bad CRC among the last ten, so it counts once.
    QCOMPARE(model.rowCount(), 9999 + 10);
    QCOMPARE(numberOf(model, 0), 70u);
    QCOMPARE(numberOf(model, model.rowCount() - 1), 100060u);
}

void TransactionLogTest::failureFilter_data()
{
    QTest::addColumn<TransactionStatus>("status");
    QTest::addColumn<quint8>("exceptionCode");
    QTest::addColumn<bool>("shownAsFailure");
    QTest::addColumn<QString>("statusText");

    // The code is written quint8(0) because Qt Test checks each value against its column's type,
    // and a plain 0 is an int. Plain string literals are turned into QString by Qt Test itself.
    QTest::newRow("ok") << TransactionStatus::Ok << quint8(0) << false << "正常 ok";
    QTest::newRow("invalid") << TransactionStatus::Invalid << quint8(0) << true << "无效 invalid";
    QTest::newRow("bad crc") << TransactionStatus::BadCrc << quint8(0) << true << "校验错 bad_crc";
    QTest::newRow("short") << TransactionStatus::Short << quint8(0) << true << "不完整 short";
    QTest::newRow("no reply") << TransactionStatus::NoReply << quint8(0) << true
                              << "无应答 no_reply";
    QTest::newRow("wrong address")
        << TransactionStatus::WrongAddress << quint8(0) << true << "地址错 wrong_address";
    QTest::newRow("wrong function")
        << TransactionStatus::WrongFunction << quint8(0) << true << "功能码错 wrong_function";
    // 0x0b has a leading zero and a letter, which fixes two upper-case digits in the text.
    QTest::newRow("exception 0B") << TransactionStatus::Exception << quint8(0x0b) << true
                                  << "异常应答 exception_0B";
    QTest::newRow("port closed") << TransactionStatus::PortClosed << quint8(0) << true
                                 << "端口关闭 port_closed";
}

void TransactionLogTest::failureFilter()
{
    QFETCH(TransactionStatus, status);
    QFETCH(quint8, exceptionCode);
    QFETCH(bool, shownAsFailure);
    QFETCH(QString, statusText);

    // The row under test stands between two ok rows, so a failure must move from row 1 to row 0
    // under the filter and still lead to its own data.
    TransactionLogModel model;
    model.append(numbered(1));
    Transaction t = numbered(2, status);
    t.exceptionCode = exceptionCode;
    model.append(t);
    model.append(numbered(3));
    model.publishPending();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(1, TransactionLogModel::StatusColumn).data().toString(), statusText);

    model.setFailuresOnly(true);
    QCOMPARE(model.rowCount(), shownAsFailure ? 1 : 0);
    if (shownAsFailure) {
        QCOMPARE(numberOf(model, 0), 2u);
        QCOMPARE(model.index(0, TransactionLogModel::StatusColumn).data().toString(), statusText);
    }
    model.setFailuresOnly(false);
    QCOMPARE(model.rowCount(), 3);
}

// A small model through batches that drop shown rows, pending rows, or all
// of them, with and without the filter. A proxy above it, as a view would
// be, keeps its own row mapping from the model's signals, so a missed or
// wrong signal shows there; the tester checks each signal's consistency.
void TransactionLogTest::dropsAndFilterAgreeWithAReference()
{
    constexpr int Capacity = 5;
    TransactionLogModel model(nullptr, Capacity);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    std::deque<std::pair<quint32, bool>> kept; // number, failed
    quint64 fed = 0;
    quint32 n = 0;

    // With room for five, the sizes drop entries in several ways. After 3 and 1, the batch of 4
    // pushes out numbers 1 to 3, already shown; 0 publishes nothing new; 7 removes the five shown
    // and also two that were still pending.
    const int batches[] = {3, 1, 4, 0, 2, 7, 1, 5, 12, 2};
    // The second round goes on from the first, with 38 as its first new number, so the filter is
    // switched on over a full model and not an empty one.
    for (int round = 0; round < 2; ++round) {
        model.setFailuresOnly(round == 1);
        for (int batch : batches) {
            for (int i = 0; i < batch; ++i) {
                ++n;
                const bool failed = n % 3 == 0;
                model.append(
                    numbered(n, failed ? TransactionStatus::Short : TransactionStatus::Ok));
                kept.emplace_back(n, failed);
                ++fed;
                if (kept.size() > Capacity)
                    kept.pop_front();
            }
            model.publishPending();
            // The tester records a failure without leaving this function, so the test stops here
            // rather than go on from a broken state.
            if (QTest::currentTestFailed())
                return;

            std::vector<quint32> expected;
            for (const auto &[number, failed] : kept) {
                if (failed || !model.failuresOnly())
                    expected.push_back(number);
            }
            std::vector<quint32> shown;
            for (int row = 0; row < model.rowCount(); ++row)
                shown.push_back(numberOf(model, row));
            QCOMPARE(shown, expected);
            std::vector<quint32> seen;
            for (int row = 0; row < proxy.rowCount(); ++row) {
                const QString hex =
                    proxy.index(row, TransactionLogModel::RequestColumn).data().toString();
                seen.push_back(
                    qFromBigEndian<quint32>(QByteArray::fromHex(hex.toLatin1()).constData() + 2));
            }
            QCOMPARE(seen, expected);
            // publishedCount() ignores the filter, unlike rowCount(), and what was dropped plus
            // what is kept adds up to what was fed.
            QCOMPARE(model.publishedCount(), int(kept.size()));
            QCOMPARE(model.droppedCount(), fed - kept.size());
        }
    }
}

// While closed the pending transactions are packed (requests the same as
// the one before, CRCs computed again, replies as differences, blocks of
// 2048); opened after 5000 of every shape, with the oldest dropped across a
// whole block and into the next, the log shows what one published after
// each transaction shows.
void TransactionLogTest::collectedWhileClosedShowsAsPublishedAtOnce()
{
    constexpr int Capacity = 1000;
    constexpr quint32 Fed = 5000;
    TransactionLogModel atOnce(nullptr, Capacity);
    TransactionLogModel closed(nullptr, Capacity);
    const QByteArray readRequest = QByteArray::fromHex("010300000002c40b");
    for (quint32 n = 1; n <= Fed; ++n) {
        Transaction t;
        t.sequence = n;
        t.expected.kind = modbus::RequestKind::MeasurementRead;
        t.request = readRequest;
        t.requestTime = QDateTime::fromMSecsSinceEpoch(BaseMs + qint64(n) * 50, Qt::UTC);
        t.status = TransactionStatus::Ok;
        t.responseMs = double(9000 + (n * 37) % 1500) / 1000.0;
        // Runs from 2345 to 2349, so good replies differ in few bytes. The high byte goes first in
        // the frame, and the other two data bytes stay fixed.
        const quint16 temperature = quint16(2345 + (n * 7) % 5);
        QByteArray frame = QByteArray::fromHex("010304");
        frame.append(char(temperature >> 8)).append(char(temperature)).append("\x17\x70", 2);
        t.reply = modbus::withCrc(frame);
        // Remainders 1 to 8 are the special shapes; 0, 9 and 10 leave a plain good read. Among the
        // 1000 entries kept, each remainder comes up 90 or 91 times.
        switch (n % 11) {
        case 1: // its CRC wrong
            // XOR with a non-zero value is sure to change the byte, so computing the CRC again
            // cannot give this frame back.
            t.reply[t.reply.size() - 1] = char(t.reply.at(t.reply.size() - 1) ^ 0x5a);
            t.status = TransactionStatus::BadCrc;
            break;
        case 2:
            t.reply.clear();
            t.responseMs.reset();
            t.status = TransactionStatus::NoReply;
            break;
        case 3: // the same, its reply late
            t.status = TransactionStatus::NoReply;
            t.lateReply = true;
            break;
        case 4:
            t.expected.kind = modbus::RequestKind::LimitWrite;
            t.request = QByteArray::fromHex("01060a0000648819");
            t.reply = QByteArray::fromHex("0186028391");
            t.status = TransactionStatus::Exception;
            t.exceptionCode = 2;
            break;
        case 5: // no time; a response time that is not whole microseconds
            t.requestTime = QDateTime();
            t.responseMs = 12.345678 + n;
            break;
        case 6: // noise: a long reply, nothing like the last
            t.reply = QByteArray(300, '\0');
            for (int i = 0; i < t.reply.size(); ++i)
                t.reply[i] = char((n * 31 + quint32(i) * 17) & 0xff);
            t.status = TransactionStatus::Short;
            break;
        case 7: // the wall clock set back; a bare address and function with their CRC
            t.requestTime = QDateTime::fromMSecsSinceEpoch(BaseMs - 3'600'000 + n, Qt::UTC);
            t.reply = modbus::withCrc(QByteArray::fromHex("0103"));
            t.status = TransactionStatus::WrongFunction;
            break;
        // Number 4001, the oldest one kept, falls here (363 * 11 + 8). This shape leaves the
        // request time alone, which the check on the first row relies on; 5 and 7 would not.
        case 8: // no request bytes at all
            t.expected.kind = modbus::RequestKind::Other;
            t.request = QByteArray();
            t.status = TransactionStatus::PortClosed;
            break;
        default:
            break;
        }
        atOnce.append(t);
        atOnce.publishPending();
        closed.append(t);
    }
    // The limit holds for pending entries as well: 4000 of the 5000 are gone before a single row
    // is shown.
    QCOMPARE(closed.pendingCount(), Capacity);
    // Going live publishes within the call, without waiting for the timer, so the rows can be
    // compared straight away.
    closed.setLive(true);
    QCOMPARE(closed.rowCount(), Capacity);
    QCOMPARE(closed.droppedCount(), quint64(Fed - Capacity));
    QCOMPARE(closed.droppedCount(), atOnce.droppedCount());
    QList<int> rows;
    for (int row = 0; row < Capacity; ++row)
        rows << row;
    QCOMPARE(closed.rowsText(rows), atOnce.rowsText(rows));
    // The oldest kept is the 4001st.
    QVERIFY(
        closed.rowsText({0}).startsWith(QDateTime::fromMSecsSinceEpoch(BaseMs + 4001 * 50, Qt::UTC)
                                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
    for (int row = 0; row < Capacity; ++row) {
        QCOMPARE(closed.index(row, 0).data(Qt::ForegroundRole),
                 atOnce.index(row, 0).data(Qt::ForegroundRole));
    }
    QBuffer closedCsv;
    QBuffer atOnceCsv;
    QVERIFY(closedCsv.open(QIODevice::WriteOnly));
    QVERIFY(atOnceCsv.open(QIODevice::WriteOnly));
    QVERIFY(closed.writeCsv(closedCsv));
    QVERIFY(atOnce.writeCsv(atOnceCsv));
    QCOMPARE(closedCsv.data(), atOnceCsv.data());
    closed.setFailuresOnly(true);
    atOnce.setFailuresOnly(true);
    QCOMPARE(closed.rowCount(), atOnce.rowCount());
    // Two empty logs would agree as well, so the filter must have left something to compare.
    QVERIFY(closed.rowCount() > 0);
}

void TransactionLogTest::publishesOnTheTimerOnlyWhileLive()
{
    TransactionLogModel model;
    QSignalSpy published(&model, &TransactionLogModel::published);

    // Not live: collected, not published, no timer running.
    model.append(numbered(1));
    model.append(numbered(2));
    QCOMPARE(model.pendingCount(), 2);
    QVERIFY(!model.publishScheduled());
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), 0);

    // Going live shows what was collected at once.
    model.setLive(true);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(published.count(), 1);
    QVERIFY(!model.publishScheduled());

    // Live: rows wait for the tick, and a burst goes out in one publish.
    for (quint32 n = 3; n <= 12; ++n)
        model.append(numbered(n));
    // No events are processed while the loop appends, so the timer cannot fire in between, and 3
    // to 12 go out together.
    QVERIFY(model.publishScheduled());
    QCOMPARE(model.rowCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 12, 2000);
    QCOMPARE(published.count(), 2);
    QCOMPARE(model.pendingCount(), 0);
    QVERIFY(!model.publishScheduled());

    // Leaving live stops a scheduled publish.
    model.append(numbered(13));
    QVERIFY(model.publishScheduled());
    model.setLive(false);
    QVERIFY(!model.publishScheduled());
    // Number 13 is still pending: leaving live cancels the timer, not the entry.
    QCOMPARE(model.rowCount(), 12);
    QCOMPARE(model.pendingCount(), 1);
}

void TransactionLogTest::copiesRowsAsShown()
{
    TransactionLogModel model;
    feedSample(model);
    model.publishPending();
    // Out of order, one row twice and one past the end: the text has rows 0 and 2 once each, in
    // log order, and nothing for 7.
    const QString text = model.rowsText({2, 0, 2, 7});
    QCOMPARE(text, QString::fromUtf8("2024-05-01 08:30:15.123\t读测量值\t01 03 00 00 00 02 C4 0B\t"
                                     "01 03 04 01 2C 01 F4 FA 4D\t正常 ok\t12.35\n"
                                     "2024-05-01 08:30:17.130\t写限值\t01 06 0A 00 00 64 88 19\t"
                                     "01 86 02 83 91\t异常应答 exception_02\t3.50\n"));
    model.setFailuresOnly(true);
    // Indexes count shown rows, so under the filter row 0 is the silent read, the second one fed.
    // Its empty reply leaves two tabs side by side.
    QCOMPARE(model.rowsText({0}),
             QString::fromUtf8("2024-05-01 08:30:16.123\t读测量值\t01 03 00 00 00 02 C4 0B\t\t"
                               "无应答 no_reply\t\n"));
    QCOMPARE(model.rowsText({}), QString());
}

void TransactionLogTest::writesCsv()
{
    TransactionLogModel model;
    QBuffer empty;
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(model.writeCsv(empty));
    QCOMPARE(empty.data(), QByteArray("time,kind,request_hex,reply_hex,status,response_ms\r\n"));

    feedSample(model);
    // Left at its defaults but for the request and status: without a time the first field is
    // empty, and the kind is written as other.
    Transaction untimed;
    untimed.request = QByteArray::fromHex("ff");
    untimed.status = TransactionStatus::PortClosed;
    model.append(untimed);
    model.publishPending();

    QBuffer all;
    QVERIFY(all.open(QIODevice::WriteOnly));
    QVERIFY(model.writeCsv(all));
    QCOMPARE(all.data(), QByteArray(SampleCsv) + ",other,FF,,port_closed,\r\n");

    // The export follows the filter: the answered read goes, and the three failures stay in their
    // order.
    model.setFailuresOnly(true);
    QBuffer failures;
    QVERIFY(failures.open(QIODevice::WriteOnly));
    QVERIFY(model.writeCsv(failures));
    const QList<QByteArray> lines = failures.data().split('\n');
    QCOMPARE(lines.size(), 5); // header, three failures, the empty rest after the last CRLF
    QVERIFY(lines[1].contains(",no_reply,"));
    QVERIFY(lines[2].contains(",exception_02,"));
    QVERIFY(lines[3].contains(",port_closed,"));

    // A device that takes nothing is reported.
    QBuffer closed;
    // Has to be announced before the call that causes it; the test also fails if this warning does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY(!model.writeCsv(closed));
}

void TransactionLogTest::windowCollectsWhileClosedOrPaused()
{
    // The window works on these three objects, so they are declared before it and destroyed after
    // it. The other window tests keep the same order.
    readings::TransactionTracker tracker;
    readings::LinkStatistics statistics;
    DesktopSettings settings(m_dir.filePath(QStringLiteral("collect")));
    DiagnosticsWindow window(tracker, statistics, settings);
    QCOMPARE(window.windowTitle(), QStringLiteral("通信诊断"));
    QVERIFY(window.isWindow());
    QVERIFY(!window.isModal());
    const TransactionLogModel &model = window.model();

    // Closed: collected only.
    for (quint32 n = 1; n <= 3; ++n)
        emit tracker.transactionClosed(numbered(n));
    QCOMPARE(model.pendingCount(), 3);
    QVERIFY(!model.publishScheduled());

    // Showing the window makes the model live, which publishes the three at once. The fourth has
    // to wait for the timer, hence the retrying check.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.view()->model()->rowCount(), 3);

    emit tracker.transactionClosed(numbered(4, TransactionStatus::NoReply));
    QTRY_COMPARE_WITH_TIMEOUT(window.view()->model()->rowCount(), 4, 2000);

    // Paused: the view stands still, collecting goes on.
    auto *pause = window.findChild<QPushButton *>(QStringLiteral("pause"));
    QVERIFY(pause);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    pause->click();
    for (quint32 n = 5; n <= 9; ++n)
        emit tracker.transactionClosed(numbered(n, TransactionStatus::BadCrc));
    QVERIFY(!model.publishScheduled());
    // The summary goes on counting while the rows stand still, but not within the signal itself,
    // so its text is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(label(window, "logSummary").contains(QStringLiteral("5 条待显示")),
                             2000);
    QCOMPARE(window.view()->model()->rowCount(), 4);

    // Resuming shows everything collected.
    pause->click();
    QCOMPARE(window.view()->model()->rowCount(), 9);
    QCOMPARE(numberOf(model, 8), 9u);

    auto *failuresOnly = window.findChild<QCheckBox *>(QStringLiteral("failuresOnly"));
    QVERIFY(failuresOnly);
    QCOMPARE(failuresOnly->text(), QStringLiteral("只显示错误"));
    failuresOnly->click();
    // Number 4 had no reply and 5 to 9 have bad CRCs: six failures out of nine.
    QCOMPARE(window.view()->model()->rowCount(), 6);
    QVERIFY(label(window, "logSummary").contains(QStringLiteral("错误 6 条")));

    // Closing ends the live state as pausing does, so number 10 is collected and stays pending.
    window.close();
    emit tracker.transactionClosed(numbered(10));
    QVERIFY(!model.publishScheduled());
    QCOMPARE(model.pendingCount(), 1);
}

void TransactionLogTest::windowShowsAndResetsStatistics()
{
    readings::TransactionTracker tracker;
    readings::LinkStatistics statistics;
    DesktopSettings settings(m_dir.filePath(QStringLiteral("statistics")));
    DiagnosticsWindow window(tracker, statistics, settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The owner feeds the statistics; the window follows on its refresh.
    const auto feed = [&](Transaction t) {
        // Counted before the signal goes out, so that whatever reacts to it already finds the new
        // totals.
        statistics.add(t);
        emit tracker.transactionClosed(t);
    };
    Transaction ok = numbered(1);
    ok.responseMs = 1.5;
    feed(ok);
    // The same transaction again, one minute later: 08:30:15.124 becomes 08:31:15.124, the time
    // expected below as the last good answer.
    ok.responseMs = 4.25;
    ok.requestTime = ok.requestTime.addSecs(60);
    feed(ok);
    // A failure's time is no answer's: it stays out of the response times.
    Transaction refused = numbered(3, TransactionStatus::Exception);
    refused.exceptionCode = 4;
    refused.responseMs = 0.5;
    feed(refused);
    const Transaction silent = numbered(4, TransactionStatus::NoReply);
    feed(silent);
    // Its reply comes after all: counted as late, shown as a row of its own.
    Transaction late = silent;
    late.reply = QByteArray::fromHex("010304092917702673");
    late.responseMs = 150.25;
    late.lateReply = true;
    // Counted apart from add(), so the total stays 4 and the silent transaction remains a loss
    // although its reply came in the end.
    statistics.addLateReply();
    emit tracker.lateReplyReceived(late);

    QTRY_COMPARE_WITH_TIMEOUT(label(window, "total"), QStringLiteral("4"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(label(window, "lateReplies"), QStringLiteral("1"), 2000);
    QCOMPARE(label(window, "count_ok"), QStringLiteral("2"));
    QCOMPARE(label(window, "count_exception"), QStringLiteral("1"));
    QCOMPARE(label(window, "count_no_reply"), QStringLiteral("1"));
    QCOMPARE(label(window, "count_bad_crc"), QStringLiteral("0"));
    // Two of four failed, the exception and the silence: 2 / 4 = 50.00 percent. An exception is an
    // answer, yet it counts as lost here.
    QCOMPARE(label(window, "lossPercent"), QStringLiteral("50.00"));
    QCOMPARE(label(window, "minMs"), QStringLiteral("1.50"));
    QCOMPARE(label(window, "maxMs"), QStringLiteral("4.25"));
    QCOMPARE(label(window, "lastOk"), QStringLiteral("2024-05-01 08:31:15.124"));
    QVERIFY(!label(window, "medianMs").isEmpty());
    QVERIFY(!label(window, "p95Ms").isEmpty());
    // Four closed transactions and one late reply. The late one is added as row 4 and does not
    // change row 3, which keeps its no_reply.
    QTRY_COMPARE_WITH_TIMEOUT(window.view()->model()->rowCount(), 5, 2000);
    const QAbstractItemModel &log = *window.view()->model();
    QCOMPARE(log.index(3, TransactionLogModel::StatusColumn).data().toString(),
             QStringLiteral("无应答 no_reply"));
    QCOMPARE(log.index(4, TransactionLogModel::StatusColumn).data().toString(),
             QStringLiteral("迟到应答 late_reply"));
    QCOMPARE(log.index(4, TransactionLogModel::ResponseColumn).data().toString(),
             QStringLiteral("150.25"));
    QBuffer csv;
    QVERIFY(csv.open(QIODevice::WriteOnly));
    QVERIFY(window.model().writeCsv(csv));
    QVERIFY2(csv.data().endsWith(",01 03 04 09 29 17 70 26 73,late_reply,150.25\r\n"),
             csv.data().constData());

    auto *reset = window.findChild<QPushButton *>(QStringLiteral("resetStatistics"));
    QVERIFY(reset);
    QCOMPARE(reset->text(), QStringLiteral("重置统计"));
    // Clears the owner's statistics object itself and updates the labels before the click returns.
    // Counts go to 0, while values with nothing to show become a dash.
    reset->click();
    QCOMPARE(statistics.total(), quint64(0));
    QCOMPARE(label(window, "total"), QStringLiteral("0"));
    QCOMPARE(label(window, "count_ok"), QStringLiteral("0"));
    QCOMPARE(label(window, "minMs"), QStringLiteral("—"));
    QCOMPARE(label(window, "lastOk"), QStringLiteral("—"));
    QCOMPARE(label(window, "lateReplies"), QStringLiteral("0"));
    // The log keeps its rows.
    QCOMPARE(window.view()->model()->rowCount(), 5);
}

void TransactionLogTest::windowCopiesSelectionOnCtrlC()
{
    readings::TransactionTracker tracker;
    readings::LinkStatistics statistics;
    DesktopSettings settings(m_dir.filePath(QStringLiteral("copy")));
    DiagnosticsWindow window(tracker, statistics, settings);
    feedSample(window.model());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.view()->model()->rowCount(), 3);

    QTableView *view = window.view();
    view->setFocus();
    view->selectRow(0);
    // Select without Clear adds row 2 to row 0, and Rows widens the one index to its whole row,
    // which makes a selection with a gap.
    view->selectionModel()->select(view->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Emptied first, so that text left from elsewhere cannot pass for a copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), window.model().rowsText({0, 2}));
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("\t写限值\t")));

    // Row 1 alone now, so the expected text differs from what Ctrl+C left on the clipboard and the
    // button has to replace it.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto *copy = window.findChild<QPushButton *>(QStringLiteral("copy"));
    QVERIFY(copy);
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), window.model().rowsText({1}));
}

void TransactionLogTest::windowSavesCsvAndRefusesAFolder()
{
    readings::TransactionTracker tracker;
    readings::LinkStatistics statistics;
    DesktopSettings settings(m_dir.filePath(QStringLiteral("save")));
    DiagnosticsWindow window(tracker, statistics, settings);
    feedSample(window.model());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString good = out.filePath(QStringLiteral("log.csv"));
    QVERIFY(window.saveCsv(good));
    QFile saved(good);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray(SampleCsv));
    QVERIFY(!window.findChild<QMessageBox *>());

    const QString taken = out.filePath(QStringLiteral("taken.csv"));
    // A folder under the wanted name makes the save fail without relying on file permissions,
    // which would not stop a test run as root.
    QVERIFY(QDir().mkdir(taken));
    QVERIFY(!window.saveCsv(taken));
    // The box is a child of the window and does not block: saveCsv() has already returned false
    // while the box is still up.
    auto *box = window.findChild<QMessageBox *>(QStringLiteral("saveFailure"));
    QVERIFY(box);
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
    QVERIFY2(box->text().contains(QDir::toNativeSeparators(taken)), qPrintable(box->text()));
    QVERIFY(QFileInfo(taken).isDir());
    QCOMPARE(QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Hidden entries are listed too, so a temporary file left beside the folder by the failed save
    // would show here.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QStringLiteral("log.csv"), QStringLiteral("taken.csv")}));
    box->close();
}

void TransactionLogTest::windowRemembersItsGeometry()
{
    const QString folder = m_dir.filePath(QStringLiteral("geometry"));
    readings::TransactionTracker tracker;
    readings::LinkStatistics statistics;
    // Not the default size, and above the window's minimum.
    const QSize size(1100, 720);
    {
        // This block destroys the first window and its settings before the second pair is made, so
        // the size has to come from what was saved in the folder.
        DesktopSettings settings(folder);
        DiagnosticsWindow window(tracker, statistics, settings);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QVERIFY(!settings.windowGeometry(QStringLiteral("diagnostics")).isEmpty());
    }
    DesktopSettings settings(folder);
    DiagnosticsWindow again(tracker, statistics, settings);
    // Read without a show(), so the size must have been restored by the constructor.
    QCOMPARE(again.size(), size);
}

QTEST_MAIN(TransactionLogTest)
#include "tst_transactionlog.moc"
