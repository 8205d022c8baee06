/*
 * Follows the port settings from comm.set to an open port, and from the two lists back to
 * comm.set. Tests that examine start-up call window.load() directly, since start() would wipe the
 * operations and messages they check; tests of a later action can use start() and see just what
 * that action caused. Numbering shifts by one: COM3 is list entry 2 and /dev/ttyS2. Setting an
 * index from code does not emit activated, so a test needs pickPort() to act as the operator, and
 * the save tests use setCurrentIndex() to keep the selection handler out.
 */
#include "tests/window/windowfixture.h"

#include <QPushButton>
#include <QtTest>

// Start-up from comm.set, port selection and the save of the port settings.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void startupFromFile_data();
    void startupFromFile();
    void startupOperationOrder();
    void startupLeavesLampsAlone();

    void portSelection_data();
    void portSelection();
    void pickingOpenPortReopensIt();
    void portSelectionNeverWritesFile();

    void save_data();
    void save();
    void saveWhenPortStaysOpenWarnsAndKeepsFile();
    void saveUnwritableReportsFailure();
    void saveNeverWritesThroughLink();
};

void TestStartup::startupFromFile_data()
{
    QTest::addColumn<QByteArray>("contents"); // "<none>": no file
    QTest::addColumn<int>("combo1");
    QTest::addColumn<int>("combo2");
    QTest::addColumn<QString>("combo2Text");
    QTest::addColumn<QString>("opened"); // device open call, empty: port stays closed
    QTest::addColumn<int>("portReady");
    // Tells two kinds of failure apart: "2" where two numbers could not be read from the file, "1"
    // where they were read, even if the port or rate was then refused.
    QTest::addColumn<QString>("stationId");
    QTest::addColumn<QString>("message"); // empty: none

    const QString fail = QStringLiteral("请检查串口端口,串口端口%1无法打开!");
    QTest::newRow("3,9600") << QByteArray("3,9600\r\n") << 2 << 1 << "9600"
                            << "open /dev/ttyS2 9600" << -1 << "1"
                            << "";
    // The replacement rate is used throughout: the list shows 9600 and the device is opened at
    // 9600.
    QTest::newRow("rate 0 becomes 9600") << QByteArray("3,0\r\n") << 2 << 1 << "9600"
                                         << "open /dev/ttyS2 9600" << -1 << "1"
                                         << "";
    // With no matching entry the index is -1 while the text still reads 19200. The displayed rate
    // is therefore not the one in use: the port opens at 2400.
    QTest::newRow("rate off the list") << QByteArray("3,2400\r\n") << 2 << -1 << "19200"
                                       << "open /dev/ttyS2 2400" << -1 << "1"
                                       << "";
    // Leading blanks are skipped, a blank can replace the comma, and no line ending is needed.
    QTest::newRow("blank separated") << QByteArray("  16 19200") << 15 << 3 << "19200"
                                     << "open /dev/ttyS15 19200" << -1 << "1"
                                     << "";
    // The number is within the accepted range but has no list entry, so nothing gets selected and
    // no open follows. The rate is still selected and no message appears, which leaves the closed
    // gate as the sign that the port is not in use.
    QTest::newRow("port 17 accepted, no entry") << QByteArray("17,9600\r\n") << -1 << 1 << "9600"
                                                << "" << 0 << "1"
                                                << "";
    QTest::newRow("port 255 accepted, no entry") << QByteArray("255,9600\r\n") << -1 << 1 << "9600"
                                                 << "" << 0 << "1"
                                                 << "";
    QTest::newRow("no file") << QByteArray("<none>") << -1 << -1 << "19200"
                             << "" << 0 << "2" << fail.arg(0);
    QTest::newRow("port 0 refused") << QByteArray("0,9600\r\n") << -1 << -1 << "19200"
                                    << "" << 0 << "1" << fail.arg(0);
    // Together with the row for 255 this fixes the upper limit; the row for port 0 fixes the lower
    // one. The refused number itself appears in the message.
    QTest::newRow("port 256 refused") << QByteArray("256,9600\r\n") << -1 << -1 << "19200"
                                      << "" << 0 << "1" << fail.arg(256);
    QTest::newRow("negative port") << QByteArray("-3,9600\r\n") << -1 << -1 << "19200"
                                   << "" << 0 << "1" << fail.arg(-3);
    // The port is valid here, yet the message still names it, because the text has no place for
    // the rate.
    QTest::newRow("negative rate refused") << QByteArray("3,-9600\r\n") << -1 << -1 << "19200"
                                           << "" << 0 << "1" << fail.arg(3);
    // The first field is kept when the second is missing, so the message names port 3 and not 0.
    QTest::newRow("one field only") << QByteArray("3\r\n") << -1 << -1 << "19200"
                                    << "" << 0 << "2" << fail.arg(3);
    // 70000 does not fit a signed 16-bit number, whose maximum is 32767. It counts as a failed
    // read, unlike the negative rate, which fits and is refused afterwards.
    QTest::newRow("beyond 16 bits") << QByteArray("3,70000\r\n") << -1 << -1 << "19200"
                                    << "" << 0 << "2" << fail.arg(3);
    QTest::newRow("garbage") << QByteArray("COM3 at 9600") << -1 << -1 << "19200"
                             << "" << 0 << "2" << fail.arg(0);
    // The length is passed explicitly because the data begins with a zero byte, which would
    // otherwise end the string at once.
    QTest::newRow("binary") << QByteArray("\x00\xff\x13\x37", 4) << -1 << -1 << "19200"
                            << "" << 0 << "2" << fail.arg(0);
    QTest::newRow("empty") << QByteArray("") << -1 << -1 << "19200"
                           << "" << 0 << "2" << fail.arg(0);
    QTest::newRow("unreadable: a folder") << QByteArray("<dir>") << -1 << -1 << "19200"
                                          << "" << 0 << "2" << fail.arg(0);
    // A single endless number: no field is taken from it, so the message names port 0.
    QTest::newRow("10 MB of digits") << QByteArray(10 * 1024 * 1024, '7') << -1 << -1 << "19200"
                                     << "" << 0 << "2" << fail.arg(0);
    // Up to 64 KiB a file is read; beyond, not at all, as if it were missing.
    QTest::newRow("64 KiB, the two fields first")
        << QByteArray("3,9600\r\n").leftJustified(64 * 1024, 'x') << 2 << 1 << "9600"
        << "open /dev/ttyS2 9600" << -1 << "1"
        << "";
    // One byte more than the row above. The message names port 0 and not 3, which shows that the
    // two good fields at the front were not used.
    QTest::newRow("64 KiB and a byte, the two fields first")
        << QByteArray("3,9600\r\n").leftJustified(64 * 1024 + 1, 'x') << -1 << -1 << "19200"
        << "" << 0 << "2" << fail.arg(0);
    QTest::newRow("10 MB after the two fields")
        << QByteArray("3,9600\r\n") + QByteArray(10 * 1024 * 1024, 'x') << -1 << -1 << "19200"
        << "" << 0 << "2" << fail.arg(0);
}

void TestStartup::startupFromFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, combo1);
    QFETCH(int, combo2);
    QFETCH(QString, combo2Text);
    QFETCH(QString, opened);
    QFETCH(int, portReady);
    QFETCH(QString, stationId);
    QFETCH(QString, message);

    WindowFixture w;
    if (contents == "<dir>")
        QVERIFY(QDir(w.dir.path()).mkdir(QStringLiteral("comm.set")));
    else if (contents != "<none>")
        w.writeCommSet(contents);
    w.window.load();

    QCOMPARE(w.ui().Combo1->currentIndex(), combo1);
    QCOMPARE(w.ui().Combo2->currentIndex(), combo2);
    QCOMPARE(w.ui().Combo2->currentText(), combo2Text);
    QCOMPARE(w.ui().txtStationID->text(), stationId);
    QCOMPARE(int(w.f().s.PortReady), portReady);
    QCOMPARE(w.port.portOpen(), !opened.isEmpty());
    // The trailing blank keeps the filter to the open calls with their device name and rate.
    // Comparing the whole list also catches a second open.
    const QStringList opens = w.port.device().ops().filter(QStringLiteral("open "));
    QCOMPARE(opens, opened.isEmpty() ? QStringList() : QStringList{opened});
    if (message.isEmpty()) {
        QCOMPARE(w.messages.boxes.size(), 0);
    } else {
        QCOMPARE(w.messages.texts(), QStringList{message});
        QCOMPARE(w.messages.boxes[0].title, QStringLiteral("VOKA系统出错提示"));
        QCOMPARE(w.messages.boxes[0].icon, MessageIcon::None);
    }
    // Start-up only reads the file; a rate of 0 is not written back.
    if (contents != "<none>" && contents != "<dir>")
        QCOMPARE(w.commSet(), contents);
}

void TestStartup::startupOperationOrder()
{
    WindowFixture w;
    w.writeCommSet("3,9600\r\n");
    w.window.load();
    // Entries ending in "?" are reads of a property, those with "=" are writes. The list is
    // compared whole, so an added, dropped or reordered access fails the test. The port is still
    // closed at this point, so no PortOpen=false appears.
    const QStringList expected{// preparing the component
                               "CommPort=3", "InputMode=1", "InputLen=0", "InBufferCount=0",
                               "OutBufferCount=0", "SThreshold=0", "RThreshold=1", "InputMode=1",
                               "Settings=9600,N,8,1",
                               // the port selection raised by selecting COM3
                               "PortOpen?", "CommPort=3", "CommPort?", "Settings=9600,N,8,1",
                               "PortOpen?", "PortOpen=true", "RThreshold=1", "InputMode=1"};
    QCOMPARE(w.port.ops(), expected);
    QCOMPARE(w.f().s.CommNum, qint16(3));
    QCOMPARE(w.f().s.CommRate, qint16(9600));
}

void TestStartup::startupLeavesLampsAlone()
{
    WindowFixture w;
    w.writeCommSet("3,9600\r\n");
    w.window.load();
    // Opening the port does not by itself turn the lamp green; that waits for received data.
    QCOMPARE(w.front(), Lamp::NotConnected);
    // With the threshold at 1 any byte raises a receive event: green lamp.
    w.port.device().feed(QByteArray::fromHex("7e"));
    QCOMPARE(w.front(), Lamp::Connected);
    QCOMPARE(w.stateText(), QStringLiteral(" 7E"));
}

void TestStartup::portSelection_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("commNum");
    QTest::addColumn<QString>("message");
    QTest::newRow("COM5") << 4 << "open /dev/ttyS4 19200" << 5 << "";
    QTest::newRow("COM16") << 15 << "open /dev/ttyS15 19200" << 16 << "";
    // CommNum stays at the 1 from start-up, but the port that start-up opened is closed.
    QTest::newRow("no selection") << -1 << "" << 1 << "请选择端口";
}

void TestStartup::portSelection()
{
    QFETCH(int, index);
    QFETCH(QString, opened);
    QFETCH(int, commNum);
    QFETCH(QString, message);

    WindowFixture w;
    w.start("1,19200\r\n");
    // Start-up left the gate open, so it is shut here to make the selection's own effect visible:
    // -1 after a pick, still 0 when nothing is selected.
    w.f().s.PortReady = 0;
    w.pickPort(index);

    const QStringList opens = w.port.device().ops().filter(QStringLiteral("open "));
    QCOMPARE(opens, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(w.port.portOpen(), !opened.isEmpty());
    QCOMPARE(int(w.f().s.CommNum), commNum);
    QCOMPARE(w.messages.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(int(w.f().s.PortReady), opened.isEmpty() ? 0 : -1);
}

void TestStartup::pickingOpenPortReopensIt()
{
    WindowFixture w;
    w.start("3,9600\r\n");
    w.pickPort(2);
    // Picking the entry already in use is not skipped. The port is closed before it is opened
    // again, and the input is cleared after the open, so bytes left waiting do not reach the
    // window.
    QCOMPARE(w.port.device().ops(), (QStringList{"close", "open /dev/ttyS2 9600", "clearInput"}));
    QVERIFY(w.port.portOpen());
}

void TestStartup::portSelectionNeverWritesFile()
{
    WindowFixture w;
    w.start("3,9600\r\n");
    // Changes the displayed rate without saving it, so that the open below can show which rate a
    // selection uses.
    w.ui().Combo2->setCurrentIndex(0);
    w.pickPort(6);
    QCOMPARE(w.commSet(), QByteArray("3,9600\r\n"));
    // The rate comes from start-up, not from the rate list.
    QCOMPARE(w.port.device().ops().filter("open "), QStringList{"open /dev/ttyS6 9600"});
}

void TestStartup::save_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("opened");
    QTest::newRow("COM3 at 9600") << 2 << 1 << QByteArray("3,9600\r\n") << "open /dev/ttyS2 9600";
    QTest::newRow("COM16 at 14400")
        << 15 << 2 << QByteArray("16,14400\r\n") << "open /dev/ttyS15 14400";
    // The fallback applies to the file and to the open alike, so the stored rate and the one in
    // use agree.
    QTest::newRow("no rate picked stores 4800")
        << 0 << -1 << QByteArray("1,4800\r\n") << "open /dev/ttyS0 4800";
}

void TestStartup::save()
{
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(QByteArray, file);
    QFETCH(QString, opened);

    WindowFixture w;
    w.start("2,2400\r\n"); // a rate off the list: no rate selected
    w.ui().Combo1->setCurrentIndex(port);
    w.ui().Combo2->setCurrentIndex(rate);
    w.ui().cmdCom->click();

    QCOMPARE(w.commSet(), file);
    // A save opens the port at the rate chosen in the list, whereas a plain port selection keeps
    // the rate from start-up. There is one open, made by the save.
    QCOMPARE(w.port.device().ops().filter("open "), QStringList{opened});
    QCOMPARE(w.messages.texts(), QStringList{"串口设置保存成功"});
    QCOMPARE(w.messages.boxes[0].title, QStringLiteral("系统提示"));
    QCOMPARE(int(w.f().s.PortReady), -1);
}

void TestStartup::saveWhenPortStaysOpenWarnsAndKeepsFile()
{
    WindowFixture w;
    w.start("3,9600\r\n");
    // Set after start(), so start-up runs normally and the failure hits the save when it tries to
    // close COM3 before switching to COM5.
    w.port.failOn(QStringLiteral("PortOpen=false"));
    w.ui().Combo1->setCurrentIndex(4);
    w.ui().cmdCom->click();
    QCOMPARE(w.messages.texts(), QStringList{"所选的串行端口已被其他设备所使用!"});
    QCOMPARE(w.messages.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(w.messages.boxes[0].title, QStringLiteral("系统信息"));
    // The save stops at the failed close, before the file is written, so the next start still uses
    // COM3.
    QCOMPARE(w.commSet(), QByteArray("3,9600\r\n"));

    // A busy device is a failed open, reported later by a read; the save goes on.
    WindowFixture busy;
    busy.start("3,9600\r\n");
    // Also set after start(), so COM3 opens normally and the open of COM5 is the one that fails.
    busy.port.device().setDefaultNameState(FakeSerialDevice::NameState::Busy);
    busy.ui().Combo1->setCurrentIndex(4);
    busy.ui().cmdCom->click();
    QVERIFY(!busy.port.portOpen());
    // The gate is open although the port is not, so a later read gets through to the port and can
    // report the failure.
    QCOMPARE(int(busy.f().s.PortReady), -1);
    QCOMPARE(busy.commSet(), QByteArray("5,9600\r\n"));
    QCOMPARE(busy.messages.texts(), QStringList{"串口设置保存成功"});

    // No port picked: the message, the port closed, the file untouched.
    WindowFixture none;
    none.start("3,9600\r\n");
    none.ui().Combo1->setCurrentIndex(-1);
    none.ui().cmdCom->click();
    QCOMPARE(none.messages.texts(), QStringList{"请选择端口"});
    QVERIFY(!none.port.portOpen());
    QCOMPARE(none.commSet(), QByteArray("3,9600\r\n"));
}

void TestStartup::saveUnwritableReportsFailure()
{
    WindowFixture w;
    w.start("3,9600\r\n");
    // A folder where the file should be: it cannot be written, even as root.
    QFile::remove(w.commSetPath());
    // Works only once the file is removed, since a folder cannot be created under a name already
    // taken.
    QVERIFY(QDir(w.dir.path()).mkdir(QStringLiteral("comm.set")));
    w.ui().Combo1->setCurrentIndex(4);
    w.ui().cmdCom->click();
    QCOMPARE(w.messages.texts(), QStringList{"串口设置保存失败,无法写入comm.set!"});
    QCOMPARE(w.messages.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(w.messages.boxes[0].title, QStringLiteral("系统提示"));
    // The port was still switched and opened.
    QVERIFY(w.port.portOpen());
    // The write comes last in a save. When it fails the window is already on COM5, and the switch
    // is not undone.
    QCOMPARE(int(w.f().s.CommNum), 5);
}

void TestStartup::saveNeverWritesThroughLink()
{
    WindowFixture w;
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // comm.set a link to a file that is not the program's, as /etc/shadow would be.
    const QString target = elsewhere.filePath(QStringLiteral("shadow"));
    // The first line is valid port settings, so start-up can use the linked file; the second is
    // foreign content that any write would damage.
    const QByteArray contents("3,9600\r\nroot:*:19000::::::\n");
    {
        // The inner scope closes the file, which flushes its contents before start-up reads them
        // through the link.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    QVERIFY(QFile::link(target, w.commSetPath()));
    // Read through the link as before: start-up opens COM3.
    w.window.load();
    QVERIFY(w.port.portOpen());
    QCOMPARE(w.f().s.CommNum, qint16(3));
    w.messages.clear();

    // COM1 at 19200 differs from the stored 3,9600, so a write through the link would change the
    // target's bytes.
    w.ui().Combo1->setCurrentIndex(0);
    w.ui().Combo2->setCurrentIndex(3);
    w.ui().cmdCom->click();
    // The failure a save that cannot write shows; nothing written anywhere.
    QCOMPARE(w.messages.texts(), QStringList{"串口设置保存失败,无法写入comm.set!"});
    QCOMPARE(w.messages.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(w.messages.boxes[0].title, QStringLiteral("系统提示"));
    // Rules out a save that leaves the target alone but replaces the link with a regular file.
    QVERIFY(QFileInfo(w.commSetPath()).isSymbolicLink());
    QCOMPARE(QFile::symLinkTarget(w.commSetPath()), target);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read through the target's own path, so the comparison does not depend on the link.
    QCOMPARE(file.readAll(), contents);
    // The port was still switched and opened, as for any failed save.
    QVERIFY(w.port.portOpen());
    QCOMPARE(int(w.f().s.CommNum), 1);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
