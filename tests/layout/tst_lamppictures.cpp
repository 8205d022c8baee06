// The lamp pictures against the link indicator's colour table, and the
// window icon's images.
#include "app/lamppictures.h"

#include <QImage>
#include <QTest>

// Checks each lamp picture pixel by pixel against a row of expected colours, then looks in the
// window icon for particular sizes and for strong red and blue areas. Qt Test runs each `_data`
// slot first and then its namesake once per row, so the rows hold the expectations and the test
// bodies only measure. Pictures are turned into ARGB32 images before single pixels are read, which
// lets transparency count in the comparisons. The lamp type is registered here because it travels
// through a test data column.
Q_DECLARE_METATYPE(Lamp)

namespace {

// The first pixel from an edge inward that is not the surround.
QRgb firstInward(const QImage &image, QPoint from, QPoint step, QRgb surround)
{
    // If the walk leaves the image without meeting another colour, the surround itself comes back,
    // so a picture with no disc on that line fails the outline comparison.
    for (QPoint p = from; image.rect().contains(p); p += step) {
        if (image.pixel(p) != surround)
            return image.pixel(p);
    }
    return surround;
}

} // namespace

class TestLampPictures : public QObject
{
    Q_OBJECT

private slots:
    void lamp_data()
    {
        QTest::addColumn<Lamp>("lamp");
        QTest::addColumn<QColor>("disc");
        QTest::addColumn<QColor>("outline");
        QTest::addColumn<QColor>("surround");
        // Invalid where the table says only "pale".
        QTest::addColumn<QColor>("highlight");
        const QColor grey(212, 208, 200);
        // Surround and outline are both black here and differ only in alpha, 0 against 255, so
        // comparisons must keep the alpha channel.
        QTest::newRow("red, port closed")
            << Lamp::NotConnected << QColor(255, 0, 0) << QColor(0, 0, 0) << QColor(0, 0, 0, 0)
            << QColor(255, 255, 255);
        QTest::newRow("yellow, reply outstanding")
            << Lamp::Yellow << QColor(250, 238, 2) << QColor(31, 30, 0) << grey << QColor();
        QTest::newRow("green, reply handled")
            << Lamp::Connected << QColor(40, 250, 2) << QColor(86, 162, 2) << grey
            << QColor(255, 255, 255);
    }

    void lamp()
    {
        QFETCH(Lamp, lamp);
        QFETCH(QColor, disc);
        QFETCH(QColor, outline);
        QFETCH(QColor, surround);
        QFETCH(QColor, highlight);

        const QImage image = lampPicture(lamp).toImage().convertToFormat(QImage::Format_ARGB32);
        // A failed comparison leaves the test function, so the fixed coordinates 0 to 15 used
        // below are inside the image.
        QCOMPARE(image.size(), QSize(16, 16));
        const QRgb around = surround.rgba();

        for (QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
            QCOMPARE(QColor::fromRgba(image.pixel(corner)), surround);
        // The highlight must keep to x and y below 8, so this pixel has to show the plain disc
        // colour.
        QCOMPARE(QColor::fromRgba(image.pixel(8, 8)), disc);

        // Coming in from each side, the disc starts with its outline.
        QCOMPARE(QColor::fromRgba(firstInward(image, {0, 8}, {1, 0}, around)), outline);
        QCOMPARE(QColor::fromRgba(firstInward(image, {15, 8}, {-1, 0}, around)), outline);
        QCOMPARE(QColor::fromRgba(firstInward(image, {8, 0}, {0, 1}, around)), outline);
        QCOMPARE(QColor::fromRgba(firstInward(image, {8, 15}, {0, -1}, around)), outline);

        // Besides surround, outline and disc only the highlight occurs, and
        // it sits in the upper left and is lighter than the disc.
        int highlightPixels = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb p = image.pixel(x, y);
                if (p == around || p == outline.rgba() || p == disc.rgba())
                    continue;
                if (highlight.isValid())
                    QCOMPARE(QColor::fromRgba(p), highlight);
                // Without an exact colour in the row this is the only colour check: the yellow
                // disc has lightness (250 + 2) / 2 = 126, so a highlight pixel must exceed that.
                QVERIFY(QColor::fromRgba(p).lightness() > disc.lightness());
                QVERIFY2(x < 8 && y < 8, qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
                ++highlightPixels;
            }
        }
        QVERIFY(highlightPixels > 0);
        QVERIFY(highlightPixels < 16);
    }

    void lampsDiffer()
    {
        const QImage red = lampPicture(Lamp::NotConnected).toImage();
        const QImage yellow = lampPicture(Lamp::Yellow).toImage();
        const QImage green = lampPicture(Lamp::Connected).toImage();
        QVERIFY(red != yellow);
        QVERIFY(yellow != green);
        // The two checks above don't cover this pair: red and green could both differ from yellow
        // and still be the same.
        QVERIFY(red != green);
    }

    void iconImage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("48") << QSize(48, 48);
        QTest::newRow("32") << QSize(32, 32);
        QTest::newRow("24") << QSize(24, 24);
        QTest::newRow("16") << QSize(16, 16);
        QTest::newRow("240 x 229") << QSize(240, 229);
    }

    void iconImage()
    {
        QFETCH(QSize, size);
        const QIcon icon = windowIcon();
        // An icon can shrink a larger image to serve a request, so a missing 24 x 24 could be made
        // from the 32 x 32 one and still pass the size comparison below.
        QVERIFY(icon.availableSizes().contains(size));
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), size);

        // Drawn on a transparent ground, with the thermometer's red and the
        // droplet's blue both present.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        bool red = false;
        bool blue = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Partly transparent pixels, such as blended edges, don't count as evidence of
                // either colour.
                if (c.alpha() < 255)
                    continue;
                // The upper limits keep pale colours out: white has red 255 but also green 255, so
                // it isn't taken for red.
                red = red || (c.red() > 180 && c.green() < 80 && c.blue() < 80);
                blue = blue || (c.blue() > 180 && c.red() < 80);
            }
        }
        QVERIFY(red);
        QVERIFY(blue);
    }
};

// QPixmap and QIcon need a running GUI application, which this macro creates before the tests
// start.
QTEST_MAIN(TestLampPictures)
#include "tst_lamppictures.moc"
