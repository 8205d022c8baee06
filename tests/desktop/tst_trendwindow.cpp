/*
 * Runs a trend window through its public calls with made-up readings and checks what comes out:
 * the points its graphs hold, the pixels it paints, its axis ranges and its texts. Readings are
 * built from an index k, so a test can work out the expected points from the same k. Adding a
 * reading does not redraw at once, so tests call refresh() or wait in the event loop before they
 * look at a graph. The plot thins its points by pixel column, which is why some tests fix the
 * window size or settle the layout first. Settings live in a temporary folder that is renewed for
 * each test.
 */
#include "desktop/desktopsettings.h"
#include "desktop/trendwindow.h"
#include "readings/recordwriter.h"
#include "tests/support/stuckfifo.h"

#include <qcustomplot.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

using readings::Reading;
using readings::TransactionStatus;

namespace {

// Local time, with no milliseconds. Expected and drawn keys both go through toMSecsSinceEpoch(),
// so the tests do not depend on the machine's time zone.
const QDateTime T0(QDate(2026, 5, 1), QTime(8, 30, 0), Qt::LocalTime);

// Reading k, a second after reading k - 1.
// A value given as the window's text.
void setText(Reading &r, readings::Quantity q, const QString &text)
{
    // Text that is no number would be stored as 0 and not as a missing value, so callers pass
    // plain decimals.
    r.values[std::size_t(q)] = text.toDouble();
}

// Turns an empty text into nullopt, which point(int, ...) in turn writes as a gap. Expected lists
// can therefore be made from a reading without asking first whether it has the value.
std::optional<QString> textOf(const Reading &r, readings::Quantity q)
{
    const QString text = readings::valueText(r, q);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// With no texts given, the values follow from k: reading 5 has 20 + 2 + 1.25 = 23.25 °C and 50 + 1
// = 51.00 %RH. Neighbours differ, so a swapped or dropped reading shows up in a comparison. With a
// status other than Ok no values are set, even if texts were passed.
Reading reading(int k, TransactionStatus status = TransactionStatus::Ok,
                std::optional<QString> temperature = std::nullopt,
                std::optional<QString> humidity = std::nullopt)
{
    Reading r;
    r.time = T0.addSecs(k);
    // The cast comes before the multiplication because k * 1000000 no longer fits a 32-bit int
    // from k = 2148 on.
    r.monotonicUs = qint64(k) * 1000000;
    r.address = 1;
    r.status = status;
    if (status == TransactionStatus::Ok) {
        setText(r, readings::Quantity::Temperature,
                temperature ? *temperature : QString::number(20.0 + k % 3 + k * 0.25, 'f', 2));
        setText(r, readings::Quantity::Humidity,
                humidity ? *humidity : QString::number(50.0 + k % 4, 'f', 2));
    }
    return r;
}

// The plot's time axis counts seconds since the epoch as a double, so milliseconds become the
// fraction.
double keyOf(int k)
{
    return double(T0.addSecs(k).toMSecsSinceEpoch()) / 1000.0;
}

// Points are compared as text because NaN is not equal to itself, while two "gap" texts are. The
// value is written with six significant digits, which hides the difference between a float and a
// double of the same reading.
QString point(double key, double value)
{
    return QStringLiteral("%1 %2")
        .arg(key, 0, 'f', 3)
        .arg(std::isnan(value) ? QStringLiteral("gap") : QString::number(value));
}

// Reading k's point as a graph holds it; nothing is a gap.
QString point(int k, std::optional<QString> value)
{
    return point(keyOf(k), value ? value->toDouble() : std::nan(""));
}

// The graph's points as "key value" texts, "gap" for NaN.
QStringList pointsOf(const QCPGraph *graph)
{
    // The plot's data container is sorted by key, so the list comes out in time order, not in
    // order of arrival.
    QStringList out;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        out << point(it->key, it->value);
    return out;
}

// The margin of 60 over both other channels leaves out white, grey and the palest edge pixels of a
// smoothed line: (255, 200, 200) does not count, as 255 is not above 260.
bool reddish(QRgb c)
{
    return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60;
}

// Compares blue with red alone, so a greenish blue counts as well.
bool bluish(QRgb c)
{
    return qBlue(c) > qRed(c) + 60;
}

// Pixels of a colour in one column of the plot's area.
int countInColumn(const QImage &image, const QRect &area, int x, bool (*is)(QRgb))
{
    // x and area are used directly as pixel positions in the image. The bottom row is included,
    // since QRect::bottom() is the last row inside.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        n += is(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// A reading ms after T0 whose values stay between 20 and 30 °C and 50 and
// 60 %RH, reaching both ends every hundred or so, so that the value axes (and
// with them the plot's width) stay put once there are a few hundred.
struct Arrival
{
    Reading reading;
    // Asks feed() to mark a break in polling ahead of this reading.
    bool breakBefore = false;
};

// Builds the same awkward sequence for a given count and spacing: failed reads, readings without
// humidity, one break and one step back in time. Nothing is random, so two windows can be fed
// identical data.
std::vector<Arrival> arrivals(int count, int spacingMs)
{
    std::vector<Arrival> out;
    for (int k = 0; k < count; ++k) {
        Arrival a;
        Reading &r = a.reading;
        qint64 ms = qint64(k) * spacingMs;
        // This one reading steps back and the next is on the grid again. With 6000 readings at 50
        // ms, reading 3000 gets 149750 ms, the same time as reading 2995, and reading 3001 gets
        // 150050 ms.
        if (k == count / 2)
            ms -= 5 * spacingMs; // the wall clock was set back
        r.time = T0.addMSecs(ms);
        // Readings 7, 96, 185 and so on fail and carry no values, which makes a gap in both
        // curves.
        r.status = k % 89 == 7 ? TransactionStatus::NoReply : TransactionStatus::Ok;
        if (r.status == TransactionStatus::Ok) {
            // 37 and 101 share no factor, so k * 37 % 101 goes through all of 0 to 100 in 101
            // steps, and temperatures spread over 20.00 to 30.00. Reading 1 has 23.70.
            setText(r, readings::Quantity::Temperature,
                    QString::number(20.0 + (k * 37 % 101) / 10.0, 'f', 2));
            // Readings 3, 134 and so on succeed without a humidity, so the humidity curve breaks
            // where the temperature curve goes on.
            if (k % 131 != 3)
                setText(r, readings::Quantity::Humidity,
                        QString::number(50.0 + (k * 53 % 97) / 10.0, 'f', 2));
        }
        a.breakBefore = k == count / 3;
        out.push_back(a);
    }
    return out;
}

// The break has to be marked before the reading is added, or it would fall after it.
void feed(TrendWindow &w, const Arrival &a)
{
    if (a.breakBefore)
        w.markBreak();
    w.addReading(a.reading);
}

// What every graph of the plot holds.
QStringList drawnPoints(const TrendWindow &w)
{
    // Takes in hidden graphs too. The "graph n" lines keep points that moved from one graph to
    // another from comparing equal.
    QStringList out;
    for (int g = 0; g < w.plot()->graphCount(); ++g)
        out << QStringLiteral("graph %1").arg(g) << pointsOf(w.plot()->graph(g));
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, with init() before and
// cleanup() after each test and each data row. A slot ending in _data supplies the rows for the
// test of the same name.
class TestTrendWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void liveReadingsLeaveGapsWhereReadsFailed();
    void derivedCurvesAreShownWhenChosen();
    void gapIsDrawnAsNoLine();
    void limitsAreDrawnWhereSet();
    void recordsShowTheSameData();
    void recordProblemsAreReportedOnce();
    void pipesAndDevicesAreNotRead();
    void pauseAndZoomStopFollowing();
    void followingDrawsWhatOneRedrawDraws_data();
    void followingDrawsWhatOneRedrawDraws();
    void longSpansAreRedrawnOncePerPixelColumn();
    void markersGiveTheDifferences();
    void markersAndCursorAreDrawn();
    void picturesAreExportedAndCopied();
    void geometryIsRemembered();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Works on the folder of m_dir, so it is made after it and let go before it.
    std::unique_ptr<DesktopSettings> m_settings;
};

void TestTrendWindow::init()
{
    // A new folder per test means that no window starts with a size or setting left by an earlier
    // one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings = std::make_unique<DesktopSettings>(m_dir->path());
}

void TestTrendWindow::cleanup()
{
    m_settings.reset();
    m_dir.reset();
}

// Dew point and absolute humidity are curves of their own, hidden until the
// user chooses them, so the window looks as it did.
void TestTrendWindow::derivedCurvesAreShownWhenChosen()
{
    TrendWindow w(*m_settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const readings::Quantity dew = readings::Quantity::DewPoint;
    const readings::Quantity absolute = readings::Quantity::AbsoluteHumidity;
    QVERIFY(w.curveAction(dew) && w.curveAction(absolute));
    // The temperature curve has no action, so it cannot be switched off this way.
    QVERIFY(!w.curveAction(readings::Quantity::Temperature));
    QCOMPARE(w.curveAction(dew)->text(), QStringLiteral("露点 (°C)"));
    QCOMPARE(w.curveAction(absolute)->text(), QStringLiteral("绝对湿度 (g/m³)"));
    QVERIFY(!w.graphOf(dew)->visible() && !w.graphOf(absolute)->visible());
    QVERIFY(w.temperatureGraph()->visible() && w.humidityGraph()->visible());

    QStringList dewPoints;
    for (int k = 0; k < 4; ++k) {
        Reading r = reading(k);
        const double t = *r.value(readings::Quantity::Temperature);
        const double rh = *r.value(readings::Quantity::Humidity);
        // reading() fills in temperature and humidity alone, so the derived values have to be put
        // into the reading here.
        r.values[std::size_t(dew)] = readings::dewPointC(t, rh);
        r.values[std::size_t(absolute)] = readings::absoluteHumidityGm3(t, rh);
        // The expected value passes through float because the curve is expected to hold float
        // precision. Rounding to float first can change the last digit that point() writes.
        dewPoints << point(keyOf(k), double(float(*r.value(dew))));
        w.addReading(r);
    }
    const QString before = w.readoutText();
    QVERIFY2(!before.contains(QStringLiteral("露点")), qPrintable(before));

    // Visibility must change at once, while the points may arrive with a later redraw, hence the
    // waiting comparison below.
    w.curveAction(dew)->setChecked(true);
    QVERIFY(w.graphOf(dew)->visible());
    QVERIFY(!w.graphOf(absolute)->visible());
    QTRY_COMPARE(pointsOf(w.graphOf(dew)), dewPoints);
    QVERIFY2(w.readoutText().contains(QStringLiteral("露点 ")), qPrintable(w.readoutText()));
    w.curveAction(dew)->setChecked(false);
    QVERIFY(!w.graphOf(dew)->visible());
}

void TestTrendWindow::liveReadingsLeaveGapsWhereReadsFailed()
{
    TrendWindow w(*m_settings);
    QVERIFY(w.windowTitle().contains(QStringLiteral("趋势图")));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Counting starts once the window is exposed, so the replots of showing it are left out. No
    // events are processed while the readings are added, so a replot counted before the first wait
    // would come from addReading() itself.
    QSignalSpy replots(w.plot(), &QCustomPlot::afterReplot);

    for (int k = 0; k < 5; ++k)
        w.addReading(reading(k));
    w.addReading(reading(5, TransactionStatus::NoReply));
    // A sound reply whose humidity register was not decoded.
    Reading noHumidity = reading(6);
    // Readings 5 to 7 are gaps for humidity, but reading 6 stays a point of the temperature curve.
    noHumidity.values[std::size_t(readings::Quantity::Humidity)].reset();
    w.addReading(noHumidity);
    // An invalid reply keeps the value it could decode; the curve still breaks.
    Reading invalid = reading(7);
    // The reading was made as Ok and keeps both its values, so the status alone has to break both
    // curves.
    invalid.status = TransactionStatus::Invalid;
    setText(invalid, readings::Quantity::Temperature, QStringLiteral("21.00"));
    w.addReading(invalid);
    w.addReading(reading(8));
    // Polling stopped (or the port closed) and went on: the curves do not join
    // across the break, though both readings around it are sound.
    w.markBreak();
    w.addReading(reading(9));
    w.addReading(reading(10));
    // Readings are drawn together, not one by one.
    QCOMPARE(replots.count(), 0);

    QStringList temperature, humidity;
    for (int k = 0; k <= 10; ++k) {
        const Reading r = reading(k);
        // The break adds a NaN point at reading 9's own key, ahead of its value. The lists thus
        // hold 12 points for 11 readings.
        if (k == 9) {
            temperature << point(keyOf(9), std::nan(""));
            humidity << point(keyOf(9), std::nan(""));
        }
        temperature << point(k, k == 5 || k == 7 ? std::nullopt
                                                 : textOf(r, readings::Quantity::Temperature));
        humidity << point(k, k >= 5 && k <= 7 ? std::nullopt
                                              : textOf(r, readings::Quantity::Humidity));
    }
    // Waits for the redraw to fill the graph. Humidity is then compared without waiting, as both
    // curves are filled in the same redraw.
    QTRY_COMPARE(pointsOf(w.temperatureGraph()), temperature);
    QCOMPARE(pointsOf(w.humidityGraph()), humidity);
    QVERIFY(replots.count() >= 1);
    QVERIFY(w.isFollowing());
    QVERIFY(w.plot()->xAxis->range().contains(keyOf(0)));
    QVERIFY(w.plot()->xAxis->range().contains(keyOf(10)));
}

void TestTrendWindow::gapIsDrawnAsNoLine()
{
    TrendWindow w(*m_settings);
    // The readings cover 42 seconds, so with one minute in view both the first and the last are on
    // the plot.
    w.setSpan(TrendWindow::Span::OneMinute);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int k = 0; k < 40; ++k)
        w.addReading(
            reading(k, k >= 15 && k < 25 ? TransactionStatus::BadCrc : TransactionStatus::Ok));
    // A reading alone between two failures is a dot, not a line.
    w.addReading(reading(40, TransactionStatus::Short));
    w.addReading(reading(41));
    w.addReading(reading(42, TransactionStatus::NoReply));
    w.refresh();

    // toPixmap() renders the plot anew at one image pixel per plot pixel, so what coordToPixel()
    // returns can be used to look into the image.
    const QImage image = w.plot()->toPixmap().toImage();
    const QRect area = w.plot()->axisRect()->rect();
    const auto x = [&](double k) { return int(w.plot()->xAxis->coordToPixel(keyOf(0) + k)); };
    QVERIFY(area.contains(x(0), area.center().y()) && area.contains(x(42), area.center().y()));
    // Halfway between readings 6 and 7 there is no point, so colour here proves that a line joins
    // them.
    QVERIFY(countInColumn(image, area, x(6.5), reddish) > 0);
    QVERIFY(countInColumn(image, area, x(6.5), bluish) > 0);
    // Readings 15 to 24 failed. A line drawn from 14 straight to 25 would cross all three of these
    // columns.
    for (double k : {15.5, 20.0, 23.5}) {
        QCOMPARE(countInColumn(image, area, x(k), reddish), 0);
        QCOMPARE(countInColumn(image, area, x(k), bluish), 0);
    }
    QVERIFY(countInColumn(image, area, x(41), reddish) > 0);
    // Half a second before the lone reading the column is empty, so what was found at 41 is a dot
    // and no line leads to it.
    QCOMPARE(countInColumn(image, area, x(40.5), reddish), 0);
}

void TestTrendWindow::limitsAreDrawnWhereSet()
{
    TrendWindow w(*m_settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int k = 0; k < 30; ++k)
        w.addReading(reading(k));
    // Limits are given in hundredths: 2500 is 25.00. The first two belong to the left axis, the
    // third to the right one, and nullopt hides its line.
    w.setLimits({2500.0, -5000.0, 5150.0, std::nullopt});
    w.refresh();

    QCOMPARE(w.limitLine(0)->point1->value(), 25.0);
    QCOMPARE(w.limitLine(0)->point2->value(), 25.0);
    QCOMPARE(w.limitLine(1)->point1->value(), -50.0);
    QCOMPARE(w.limitLine(2)->point1->value(), 51.5);
    // The axis matters as much as the number, since 51.5 on the left axis would be drawn at a
    // temperature.
    QCOMPARE(w.limitLine(2)->point1->valueAxis(), w.plot()->yAxis2);
    QCOMPARE(w.limitLine(0)->point1->valueAxis(), w.plot()->yAxis);
    QVERIFY(w.limitLine(0)->visible() && w.limitLine(1)->visible() && w.limitLine(2)->visible());
    QVERIFY(!w.limitLine(3)->visible());

    // The dashed line crosses the plot at 25.00 °C on the left axis.
    const QImage image = w.plot()->toPixmap().toImage();
    const QRect area = w.plot()->axisRect()->rect();
    const int y = int(std::lround(w.plot()->yAxis->coordToPixel(25.0)));
    int red = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        red += reddish(image.pixel(x, y)) ? 1 : 0;
    // A dashed line leaves part of its row unpainted, so a quarter of the width is enough. The
    // temperature curve is red too, but it crosses this row in a few places and cannot reach that
    // share.
    QVERIFY2(red > area.width() / 4, qPrintable(QString::number(red)));

    w.setLimits({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    for (int i = 0; i < 4; ++i)
        QVERIFY(!w.limitLine(i)->visible());
}

void TestTrendWindow::recordsShowTheSameData()
{
    const QString path = m_dir->filePath(QStringLiteral("record.csv"));
    readings::RecordWriter writer;
    QVERIFY2(writer.open(path, readings::RecordHeader(), false), qPrintable(writer.errorString()));
    TrendWindow live(*m_settings);
    // With the whole series in view, both windows show the same range and their graphs can be
    // compared point by point.
    live.setSpan(TrendWindow::Span::All);
    for (int k = 0; k < 12; ++k) {
        const Reading r =
            reading(k, k == 4 ? TransactionStatus::WrongAddress : TransactionStatus::Ok);
        live.addReading(r);
        QVERIFY(writer.write(r));
    }
    // Closed before the window reads the file, so that all the rows are in it.
    writer.close();

    TrendWindow fromFile(*m_settings);
    QSignalSpy opened(&fromFile, &TrendWindow::recordsOpened);
    fromFile.openRecords({path});
    // wait() counts signals sent after it is called, so this also demands that the result comes
    // from the event loop and not from within openRecords().
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.count(), 1);
    // The signal carries the number of readings, the number of bad rows and the list of files not
    // read. The failed reading 4 is one of the 12 and is no bad row.
    QCOMPARE(opened.at(0).at(0).toULongLong(), 12u);
    QCOMPARE(opened.at(0).at(1).toULongLong(), 0u);
    QVERIFY(fromFile.showingRecords());
    QVERIFY(fromFile.windowTitle().contains(QStringLiteral("record.csv")));

    const readings::TrendSeries &a = live.liveSeries();
    const readings::TrendSeries &b = fromFile.recordSeries();
    QCOMPARE(b.size(), a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        QCOMPARE(b.timeAt(i), a.timeAt(i));
        for (int c = 0; c < 2; ++c) {
            // Gaps are matched by isnan(), and values are compared where there is one.
            QCOMPARE(std::isnan(b.valueAt(c, i)), std::isnan(a.valueAt(c, i)));
            if (!std::isnan(a.valueAt(c, i)))
                QCOMPARE(b.valueAt(c, i), a.valueAt(c, i));
        }
    }
    // Neither window is ever shown, so refresh() has to fill the graphs without a visible plot.
    live.refresh();
    fromFile.refresh();
    QCOMPARE(pointsOf(fromFile.temperatureGraph()), pointsOf(live.temperatureGraph()));
    QCOMPARE(pointsOf(fromFile.humidityGraph()), pointsOf(live.humidityGraph()));
    // Two curves that both lost reading 4 would be equal as well, so its gap is looked for by
    // name.
    QVERIFY(pointsOf(fromFile.temperatureGraph()).contains(point(4, std::nullopt)));

    // Going back to live data also empties the record series and takes the file name out of the
    // title.
    fromFile.showLive();
    QVERIFY(!fromFile.showingRecords());
    QVERIFY(fromFile.recordSeries().isEmpty());
    QCOMPARE(fromFile.windowTitle(), QStringLiteral("趋势图"));
}

void TestTrendWindow::recordProblemsAreReportedOnce()
{
    // Two files of one run chosen in the wrong order, one with a bad row,
    // one cut short, one missing and one that is no record.
    const QByteArray header = readings::RecordWriter::HeaderRow + QByteArray("\r\n");
    const auto row = [](int k) { return readings::RecordWriter::rowText(reading(k), 0) + "\r\n"; };
    const QString first = m_dir->filePath(QStringLiteral("run-1.csv"));
    const QString second = m_dir->filePath(QStringLiteral("run-2.csv"));
    const QString other = m_dir->filePath(QStringLiteral("notes.txt"));
    // True if the file was opened and all the bytes were accepted. The file is closed as f goes
    // out of scope, before the window opens it.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // Three good rows, with a row of three fields among them.
    QVERIFY(write(first,
                  "# program: th5061e-log\r\n" + header + row(0) + row(1) + "1,2,3\r\n" + row(2)));
    // Two good rows, then the first 20 bytes of a third with no line end, as left by a run that
    // was interrupted.
    QVERIFY(
        write(second, "# program: th5061e-log\r\n" + header + row(3) + row(4) + row(5).left(20)));
    QVERIFY(write(other, "shopping list\nmilk\n"));

    TrendWindow w(*m_settings);
    QSignalSpy opened(&w, &TrendWindow::recordsOpened);
    const QString missing = m_dir->filePath(QStringLiteral("missing.csv"));
    w.openRecords({second, missing, first, other});
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.count(), 1);
    // Three from the first file and two from the second. The missing file and the notes add
    // neither readings nor bad rows.
    QCOMPARE(opened.at(0).at(0).toULongLong(), 5u);
    QCOMPARE(opened.at(0).at(1).toULongLong(), 2u); // the bad row and the cut one
    QCOMPARE(opened.at(0).at(2).toStringList(),
             QStringList({QDir::toNativeSeparators(missing), QDir::toNativeSeparators(other)}));
    const readings::TrendSeries &s = w.recordSeries();
    // The later file was named first, yet the times must rise from reading 0 to 4, so files are
    // put in order by what they hold.
    QCOMPARE(s.size(), qsizetype(5));
    for (int k = 0; k < 5; ++k)
        QCOMPARE(s.timeAt(k), T0.addSecs(k).toMSecsSinceEpoch());
    QVERIFY2(w.statusText().contains(QStringLiteral("2 行格式错误")), qPrintable(w.statusText()));
    QVERIFY(w.statusText().contains(QStringLiteral("missing.csv")));
    QVERIFY(w.statusText().contains(QStringLiteral("notes.txt")));
}

// A pipe nobody writes to would hold the window in its open for good, and
// /dev/zero be read for ever: both are named for what they are, at once.
void TestTrendWindow::pipesAndDevicesAreNotRead()
{
    const QString good = m_dir->filePath(QStringLiteral("good.csv"));
    QFile file(good);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# program: th5061e-log\r\n" + QByteArray(readings::RecordWriter::HeaderRow) +
               "\r\n" + readings::RecordWriter::rowText(reading(0), 0) + "\r\n");
    // Closed here because the object lives to the end of the test, and buffered bytes would
    // otherwise still be missing when the window reads the file.
    file.close();
    const QString fifo = m_dir->filePath(QStringLiteral("pipe.csv"));
    const testsupport::StuckFifo stuck(fifo, std::chrono::seconds(10));
    QVERIFY(stuck.made());

    TrendWindow w(*m_settings);
    QSignalSpy opened(&w, &TrendWindow::recordsOpened);
    // The good file comes last, so its one reading shows that the two refused before it do not end
    // the loading.
    w.openRecords({fifo, QStringLiteral("/dev/zero"), good});
    QVERIFY(opened.wait(5000));
    QVERIFY2(!stuck.freed(), "the window waited for a writer of the pipe");
    QCOMPARE(opened.at(0).at(0).toULongLong(), 1u);
    QCOMPARE(opened.at(0).at(2).toStringList(),
             QStringList({fifo + QStringLiteral("（命名管道，不是普通文件）"),
                          QStringLiteral("/dev/zero（设备，不是普通文件）")}));
    QCOMPARE(w.recordSeries().size(), qsizetype(1));
}

void TestTrendWindow::pauseAndZoomStopFollowing()
{
    TrendWindow w(*m_settings);
    w.setSpan(TrendWindow::Span::OneMinute);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int k = 0; k < 100; ++k)
        w.addReading(reading(k));
    w.refresh();
    // The view is the span plus 2 percent: 60 s becomes 61.2 s.
    QVERIFY(std::abs(w.plot()->xAxis->range().size() - 60 * 1.02) < 1e-3);

    w.setPaused(true);
    const QCPRange paused = w.plot()->xAxis->range();
    for (int k = 100; k < 200; ++k)
        w.addReading(reading(k));
    w.refresh();
    QCOMPARE(w.liveSeries().size(), qsizetype(200)); // still collecting
    QCOMPARE(w.plot()->xAxis->range(), paused);

    // Following resumes at once, without a refresh(). Reading 100 is 99 s older than reading 199
    // and so lies outside the 61.2 s in view.
    w.setPaused(false);
    QVERIFY(w.plot()->xAxis->range().contains(keyOf(199)));
    QVERIFY(!w.plot()->xAxis->range().contains(keyOf(100)));

    // The wheel zooms the time axis only, and the view stays where it was put.
    const QPointF centre = w.plot()->axisRect()->rect().center();
    const QCPRange valueRange = w.plot()->yAxis->range();
    // An angle of 120 is one notch of a wheel. The event is sent straight to the plot and handled
    // before sendEvent() returns.
    QWheelEvent wheel(centre, w.plot()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.plot(), &wheel);
    QVERIFY(!w.isFollowing());
    const QCPRange zoomed = w.plot()->xAxis->range();
    QVERIFY(zoomed.size() < 60);
    w.addReading(reading(200));
    w.refresh();
    QCOMPARE(w.plot()->xAxis->range(), zoomed);
    // Values rescale to what is in view: fewer readings, a narrower range.
    QVERIFY(w.plot()->yAxis->range().size() < valueRange.size());
    // The graph holds only about two points a pixel column of what is in view.
    QVERIFY(w.temperatureGraph()->dataCount() <= 2 * w.plot()->axisRect()->width() + 2);
}

void TestTrendWindow::followingDrawsWhatOneRedrawDraws_data()
{
    QTest::addColumn<TrendWindow::Span>("span");
    QTest::addColumn<int>("spacingMs");
    // Where the view is to scroll, the readings outlast the span: 14000 at 50 ms make 700 s
    // against 600 s, and 2400 make 120 s against 60 s. The last row covers 300 s, all of it kept
    // in view.
    QTest::addColumn<int>("count");
    // Several readings a pixel column, one or fewer, and a view that widens.
    QTest::newRow("10 min, 50 ms, scrolling") << TrendWindow::Span::TenMinutes << 50 << 14000;
    QTest::newRow("1 min, 50 ms, scrolling") << TrendWindow::Span::OneMinute << 50 << 2400;
    QTest::newRow("10 min, 2 s, scrolling") << TrendWindow::Span::TenMinutes << 2000 << 700;
    QTest::newRow("all, 50 ms") << TrendWindow::Span::All << 50 << 6000;
}

// Readings drawn as they come, a few at a time, then the view dragged back
// and forth, give the same curves, gaps and scales as all of them drawn at once.
void TestTrendWindow::followingDrawsWhatOneRedrawDraws()
{
    QFETCH(TrendWindow::Span, span);
    QFETCH(int, spacingMs);
    QFETCH(int, count);
    const std::vector<Arrival> all = arrivals(count, spacingMs);
    // Points are thinned by pixel column, so both windows need the same size to hold the same
    // points.
    const QSize size(960, 600);

    TrendWindow live(*m_settings);
    live.resize(size);
    live.setSpan(span);
    live.show();
    QVERIFY(QTest::qWaitForWindowExposed(&live));
    for (int k = 0; k < count; ++k) {
        feed(live, all[std::size_t(k)]);
        // Refreshing after every third reading makes the live window extend its curves in small
        // steps, the path that is compared with a single redraw.
        if (k % 3 == 2)
            live.refresh();
        // Laid out once with values in view; drawn only by refresh() from here.
        if (k == 300) {
            // Twice, because new tick labels can change the margins and with them the plot's
            // width. The second replot draws with the width that came out of the first.
            live.plot()->replot();
            live.plot()->replot();
        }
    }
    live.refresh();
    QVERIFY(live.isFollowing());

    // A window given them all at once and shown the same view.
    const auto atOnce = [&](std::optional<QCPRange> range) {
        // Made anew for each comparison, so nothing is carried over from an earlier view. Without
        // a range the window follows the newest reading, as the live one does.
        auto w = std::make_unique<TrendWindow>(*m_settings);
        w->resize(size);
        w->setSpan(span);
        for (const Arrival &a : all)
            feed(*w, a);
        w->show();
        if (range)
            w->plot()->xAxis->setRange(*range);
        w->refresh();
        w->plot()->replot();
        w->plot()->replot();
        return w;
    };
    const auto compare = [&](const TrendWindow &once) {
        // The width is compared first: if it differed, the thinned points would differ for that
        // reason alone.
        QCOMPARE(once.plot()->axisRect()->width(), live.plot()->axisRect()->width());
        QCOMPARE(once.plot()->xAxis->range(), live.plot()->xAxis->range());
        QCOMPARE(drawnPoints(once), drawnPoints(live));
        QCOMPARE(once.plot()->yAxis->range(), live.plot()->yAxis->range());
        QCOMPARE(once.plot()->yAxis2->range(), live.plot()->yAxis2->range());
    };
    compare(*atOnce(std::nullopt));
    // A failed QCOMPARE inside the lambda returns from the lambda and not from the test, so the
    // test has to ask and stop here.
    if (QTest::currentTestFailed())
        return;
    // The failed reading is a gap in both curves.
    const int failed = count - 1 - (count - 1 - 7) % 89;
    // The failed reading is the last k below count with k % 89 == 7: for 2400 readings, 2399 -
    // 2392 % 89 = 2399 - 78 = 2321. It is near the end and thus in view, and its time is simply k
    // * spacingMs, as the step back in time came earlier.
    const QString gap = point(
        double(T0.addMSecs(qint64(failed) * spacingMs).toMSecsSinceEpoch()) / 1000.0, std::nan(""));
    QVERIFY(pointsOf(live.temperatureGraph()).contains(gap));
    QVERIFY(pointsOf(live.humidityGraph()).contains(gap));

    // Back by 30 percent of the view, then forward by half of it, which ends a fifth past where
    // following left it, with empty space after the newest reading.
    for (double by : {-0.3, 0.5}) {
        live.plot()->xAxis->moveRange(live.plot()->xAxis->range().size() * by);
        QVERIFY(!live.isFollowing());
        live.refresh();
        compare(*atOnce(live.plot()->xAxis->range()));
        if (QTest::currentTestFailed())
            return;
    }
}

// Following a ten-minute view at 50 ms a reading, a redraw every 100 ms
// would move the curves by a fraction of a pixel: the plot is redrawn once
// the view has moved by a pixel column (at most once a second).
void TestTrendWindow::longSpansAreRedrawnOncePerPixelColumn()
{
    TrendWindow w(*m_settings);
    w.setSpan(TrendWindow::Span::TenMinutes);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // 12000 readings at 50 ms fill the ten minutes, so from here on new readings scroll the view.
    const std::vector<Arrival> full = arrivals(12000, 50);
    for (const Arrival &a : full)
        w.addReading(a.reading);
    QSignalSpy replots(w.plot(), &QCustomPlot::afterReplot);
    QVERIFY(replots.wait(3000));

    qint64 k = qint64(full.size());
    QTimer arrivals;
    // A coarse timer may be off by a few percent. The precise one keeps the readings close to 50
    // ms apart.
    arrivals.setTimerType(Qt::PreciseTimer);
    arrivals.callOnTimeout([&] {
        Reading r = full.back().reading;
        // Time moves on by 50 ms per reading whatever the real clock says. k is then the number of
        // the next reading, so k - 1 further down is the newest one.
        r.time = T0.addMSecs(k++ * 50);
        w.addReading(r);
    });
    arrivals.start(50);
    // Waits for one redraw, so that the measured gap runs from one redraw to the next and not from
    // some moment in between.
    QVERIFY(replots.wait(3000));
    QElapsedTimer gap;
    gap.start();
    QVERIFY(replots.wait(3000));
    // Time covered by one pixel column: with a plot 800 pixels wide, 600000 / 800 = 750 ms.
    const double columnMs = 600'000.0 / w.plot()->axisRect()->width();
    const double expectedMs = std::clamp(columnMs, double(TrendWindow::RefreshIntervalMs),
                                         double(TrendWindow::SlowestRefreshMs));
    // A tenth is allowed for timer jitter. The wait above sets the upper bound of 3 s.
    QVERIFY2(gap.elapsed() >= 0.9 * expectedMs,
             qPrintable(QStringLiteral("redrawn %1 ms apart, a column is %2 ms")
                            .arg(gap.elapsed())
                            .arg(columnMs)));
    // The curves still reach the newest reading.
    QTRY_VERIFY(w.plot()->xAxis->range().contains(
        double(T0.addMSecs((k - 1) * 50).toMSecsSinceEpoch()) / 1000.0));
}

void TestTrendWindow::markersGiveTheDifferences()
{
    TrendWindow w(*m_settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Temperature rises and humidity falls by 1 for each reading, so the differences between
    // markers can be told from the indexes and their signs differ.
    for (int k = 0; k < 10; ++k)
        w.addReading(reading(k, k == 6 ? TransactionStatus::NoReply : TransactionStatus::Ok,
                             QString::number(20 + k, 'f', 2), QString::number(60 - k, 'f', 2)));
    w.refresh();

    // A click on the plot places A at the nearest reading.
    const int y = w.plot()->axisRect()->rect().center().y();
    // A tenth of a second to the right of reading 2, so the marker has to snap to the reading to
    // show its exact time.
    const int x = int(w.plot()->xAxis->coordToPixel(keyOf(2) + 0.1));
    QTest::mouseClick(w.plot(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QVERIFY2(w.readoutText().contains(QStringLiteral("A ") + T0.addSecs(2).toString(QStringLiteral(
                                                                 "yyyy-MM-dd hh:mm:ss.zzz"))),
             qPrintable(w.readoutText()));
    // 200 ms early, this snaps to reading 5. The difference is B minus A: 5 - 2 = 3 s, 25 - 22 =
    // +3 °C and 55 - 58 = -3 %RH.
    w.placeMarker(T0.addSecs(5).toMSecsSinceEpoch() - 200);
    QVERIFY2(w.readoutText().contains(QStringLiteral("Δt 3.000 s")), qPrintable(w.readoutText()));
    QVERIFY(w.readoutText().contains(QStringLiteral("Δ温度 +3.00 °C")));
    QVERIFY(w.readoutText().contains(QStringLiteral("Δ湿度 -3.00 %RH")));
    // Onto a failed reading: no difference to give.
    w.placeMarker(T0.addSecs(6).toMSecsSinceEpoch());
    // The third placement moves A again and leaves B at reading 5, so the time difference is 5 - 6
    // = -1 s. It is given even though the values have none.
    QVERIFY2(w.readoutText().contains(QStringLiteral("Δt -1.000 s    Δ温度 —")),
             qPrintable(w.readoutText()));

    // The readout follows the mouse.
    const QPointF at(w.plot()->xAxis->coordToPixel(keyOf(3)), y);
    QMouseEvent move(QEvent::MouseMove, at, w.plot()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w.plot(), &move);
    QVERIFY2(w.readoutText().contains(QStringLiteral("温度 23.00 °C    湿度 57.00 %RH")),
             qPrintable(w.readoutText()));
    w.clearMarkers();
    QVERIFY(!w.readoutText().contains(QStringLiteral("Δt")));
}

void TestTrendWindow::markersAndCursorAreDrawn()
{
    TrendWindow w(*m_settings);
    w.setSpan(TrendWindow::Span::OneMinute);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int k = 0; k < 20; ++k)
        w.addReading(reading(k));
    QSignalSpy replots(w.plot(), &QCustomPlot::afterReplot);
    w.refresh();
    // refresh() may leave the painting to the event loop, so the test waits for a replot before it
    // looks at the window.
    QTRY_VERIFY(!replots.isEmpty());
    // Pixels of a colour in reading k's column, as the window shows it.
    const auto inColumn = [&](int k, bool (*is)(QRgb)) {
        // grab() takes the widget as it is painted, with the marker and cursor on it.
        const QImage shown = w.plot()->grab().toImage();
        const int x = int(std::lround(w.plot()->xAxis->coordToPixel(keyOf(k))));
        const QRect area = w.plot()->axisRect()->rect();
        int n = 0;
        // Three columns are counted, as rounding can put a thin line one pixel beside the computed
        // one.
        for (int dx = -1; dx <= 1; ++dx)
            n += countInColumn(shown, area, x + dx, is);
        return n;
    };
    // Grey or black, darker than the grid: the marker, the cursor, tick marks.
    const auto grey = [](QRgb c) {
        // The limit of 190 leaves out the white background and the light grid, and the small
        // channel differences leave out the coloured curves.
        return qRed(c) < 190 && std::abs(qRed(c) - qGreen(c)) < 12 &&
               std::abs(qRed(c) - qBlue(c)) < 12;
    };
    // Tick marks reach a few pixels into the plot; a marker or cursor crosses it.
    QVERIFY(inColumn(12, grey) < 20);
    QVERIFY(inColumn(5, grey) < 20);

    w.placeMarker(T0.addSecs(12).toMSecsSinceEpoch());
    // The pixels are grabbed again on each try until the marker has been painted.
    QTRY_VERIFY(inColumn(12, grey) > 100);
    // Still drawn after the next readings are.
    w.addReading(reading(20));
    w.refresh();
    // Readings 0 to 20 make 21 points, so the new reading was drawn and the marker had to survive
    // that redraw.
    QCOMPARE(w.plot()->graph(0)->dataCount(), 21);
    QTRY_VERIFY(inColumn(12, grey) > 100);

    const QPointF at(w.plot()->xAxis->coordToPixel(keyOf(5)), w.plot()->axisRect()->center().y());
    QMouseEvent move(QEvent::MouseMove, at, w.plot()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w.plot(), &move);
    QTRY_VERIFY(inColumn(5, grey) > 100);

    w.clearMarkers();
    QTRY_VERIFY(inColumn(12, grey) < 20);
    // Clearing the markers leaves the cursor line where the mouse last was.
    QVERIFY(inColumn(5, grey) > 100);
}

void TestTrendWindow::picturesAreExportedAndCopied()
{
    TrendWindow w(*m_settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int k = 0; k < 50; ++k)
        w.addReading(reading(k));
    w.refresh();

    const QString path = m_dir->filePath(QStringLiteral("trend.png"));
    QVERIFY(w.exportImage(path, QSize(640, 360)));
    QImage saved(path);
    QCOMPARE(saved.size(), QSize(640, 360));
    QVERIFY(w.exportImage(path));
    // Without a size the picture takes that of the plot.
    QCOMPARE(QImage(path).size(), w.plot()->size());
    // A folder that does not exist makes the export return false and put the reason in the status
    // text.
    QVERIFY(!w.exportImage(m_dir->filePath(QStringLiteral("no/such/folder/trend.png"))));
    QVERIFY(w.statusText().contains(QStringLiteral("无法保存图片")));

    w.copyImage();
    const QImage copied = QGuiApplication::clipboard()->image();
    // Checked before the size, so that a platform without a clipboard skips the test and does not
    // fail it.
    if (copied.isNull())
        QSKIP("this platform has no clipboard");
    // The copy is in device pixels, so on a scaled screen it is larger than the plot's own size.
    QCOMPARE(copied.size(), w.plot()->size() * w.plot()->devicePixelRatio());
}

void TestTrendWindow::geometryIsRemembered()
{
    {
        TrendWindow w(*m_settings);
        w.resize(700, 450);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The geometry is stored by the time this window is closed and gone. The block ends its
        // life before the second window is made.
        w.close();
    }
    QVERIFY(!m_settings->windowGeometry(QString::fromLatin1(TrendWindow::GeometryName)).isEmpty());
    TrendWindow again(*m_settings);
    // The second window is never shown, so the size must have been restored by its constructor.
    QCOMPARE(again.size(), QSize(700, 450));
}

QTEST_MAIN(TestTrendWindow)
#include "tst_trendwindow.moc"
