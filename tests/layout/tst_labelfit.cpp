// Every label of the decorated window shows its whole text at its stored
// size: its rendering holds as much ink as the same label given all the
// height it wants.
#include "app/formdecor.h"
#include "app/tightwrappedtext.h"

#include "ui_frmmain.h"

#include <QLabel>
#include <QTest>

namespace {

// Pixels that differ from the background the label is painted on.
int inkPixels(const QImage &image, QRgb background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                ++count;
        }
    }
    return count;
}

QImage render(QLabel &label, QRgb background)
{
    QImage image(label.size(), QImage::Format_RGB32);
    image.fill(background);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The same label, four times as high, painted the same way.
QImage renderUnclipped(const QLabel &label, QRgb background)
{
    QLabel tall;
    tall.setText(label.text());
    tall.setFont(label.font());
    tall.setPalette(label.palette());
    tall.setAlignment(label.alignment());
    tall.setWordWrap(label.wordWrap());
    tall.setIndent(label.indent());
    tall.setMargin(label.margin());
    tall.setContentsMargins(label.contentsMargins());
    tall.resize(label.width(), label.height() * 4);
    if (label.findChild<TightWrappedText *>())
        TightWrappedText::apply(&tall);
    return render(tall, background);
}

} // namespace

class TestLabelFit : public QObject
{
    Q_OBJECT
private slots:
    void everyLabelShowsItsWholeText_data();
    void everyLabelShowsItsWholeText();
};

void TestLabelFit::everyLabelShowsItsWholeText_data()
{
    QTest::addColumn<QString>("name");
    QWidget window;
    Ui::frmMain ui;
    ui.setupUi(&window);
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            QTest::newRow(qPrintable(label->objectName())) << label->objectName();
    }
}

void TestLabelFit::everyLabelShowsItsWholeText()
{
    QFETCH(QString, name);
    QWidget window;
    Ui::frmMain ui;
    ui.setupUi(&window);
    decorateForm(&window, ui);
    auto *label = window.findChild<QLabel *>(name);
    QVERIFY(label);

    const QRgb background = label->palette().color(QPalette::Window).rgb();
    const int shown = inkPixels(render(*label, background), background);
    const int whole = inkPixels(renderUnclipped(*label, background), background);
    QVERIFY2(whole > 0, "the label paints no text at all");
    QVERIFY2(shown == whole, qPrintable(QStringLiteral("%1 of %2 text pixels show at %3 x %4")
                                            .arg(shown)
                                            .arg(whole)
                                            .arg(label->width())
                                            .arg(label->height())));
}

QTEST_MAIN(TestLabelFit)
#include "tst_labelfit.moc"
