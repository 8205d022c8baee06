// The finished window after polling reads, grabbed on the offscreen platform
// and compared pixel by pixel with pictures taken of the same states before
// any change to how the window paints. Run with TH_WRITE_GRAB_FIXTURES=1 to
// take the pictures again (the test then passes without comparing).
#include "measure/polling.h"
#include "tests/window/windowfixture.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// Address 1, two registers: 23.45 and 60.00 before the offsets.
const QByteArray kReply = QByteArray::fromHex("010304092917702673");

QString fixturePath(const QString &name)
{
    return QStringLiteral(TH_GRAB_FIXTURE_DIR "/") + name + QStringLiteral(".png");
}

// Where two pictures differ, in words; empty when they are the same.
QString difference(const QImage &expected, const QImage &actual)
{
    if (expected.size() != actual.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = expected.convertToFormat(QImage::Format_RGB32);
    const QImage b = actual.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] != rb[x]) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    if (count == 0)
        return QString();
    return QStringLiteral("%1 pixels differ within %2,%3 %4x%5")
        .arg(count)
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

} // namespace

class TestWindowGrab : public QObject
{
    Q_OBJECT
private slots:
    void matchesFixture_data();
    void matchesFixture();
};

void TestWindowGrab::matchesFixture_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("tAdj");
    // The green lamp, both values, the dump and counters past one digit.
    QTest::newRow("after-reads") << 12 << true << QStringLiteral("-1.5");
    // The yellow lamp and an empty dump while the last request waits.
    QTest::newRow("awaiting-reply") << 3 << false << QStringLiteral("0");
}

void TestWindowGrab::matchesFixture()
{
    QFETCH(int, ticks);
    QFETCH(bool, answered);
    QFETCH(QString, tAdj);

    WindowFixture w;
    w.start();
    w.ui().txtTAdj->setText(tAdj);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Counters back to 1, the timer stopped again: the ticks come from here.
    w.ui().cmdOneM->click();
    w.ui().cmdStopOnce->click();
    for (int i = 0; i < ticks; ++i) {
        measure::Timer2_Timer(w.f());
        if (answered || i + 1 < ticks)
            w.port.device().feed(kReply);
    }
    QCOMPARE(w.ui().lblCounter->text(), QString::number(ticks + 1));
    QCOMPARE(w.front(), answered ? Lamp::Connected : Lamp::Yellow);

    const QImage grabbed = w.window.grab().toImage();
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    if (qEnvironmentVariableIsSet("TH_WRITE_GRAB_FIXTURES")) {
        QVERIFY(grabbed.save(fixturePath(name)));
        QSKIP("fixture written");
    }
    const QImage expected(fixturePath(name));
    QVERIFY2(!expected.isNull(), qPrintable(fixturePath(name) + QStringLiteral(" is missing")));
    const QString grabDiff = difference(expected, grabbed);
    if (!grabDiff.isEmpty())
        grabbed.save(QDir::temp().filePath(name + QStringLiteral("-grab.png")));
    QVERIFY2(grabDiff.isEmpty(), qPrintable(grabDiff));

    // What reached the screen once every pending paint has run is the same.
    QImage onScreen;
    QTRY_VERIFY_WITH_TIMEOUT((onScreen = w.window.screen()->grabWindow(w.window.winId()).toImage(),
                              difference(expected, onScreen).isEmpty()),
                             2000);
}

QTEST_MAIN(TestWindowGrab)
#include "tst_windowgrab.moc"
