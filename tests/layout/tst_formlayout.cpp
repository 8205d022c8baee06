// The stored window layout after decoration: places, texts, hidden groups,
// list states, fonts and the link indicator, checked against the window's
// tables (places in twips, 15 to a pixel).
#include "app/formdecor.h"

#include "ui_frmmain.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

namespace {

// Divides by 15.0 because integer division would cut the result down: 220 twips are 14.67 pixels
// and must give 15, not 14. A whole number of twips cannot fall exactly between two pixels, so the
// rounding has no ties.
int px(int twips)
{
    return qRound(twips / 15.0);
}

// Width and height are rounded on their own, not worked out from rounded edges. The cmdCom row
// (4560, 220, 1095, 375) becomes x 304, y 15, 73 wide and 25 high.
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// The window as the program builds it.
struct DecoratedForm
{
    QWidget window;
    Ui::frmMain ui;
    DecoratedForm()
    {
        // setupUi has to come first: it creates the controls and fills the pointers in ui that
        // decorateForm is then given.
        ui.setupUi(&window);
        decorateForm(&window, ui);
    }
};

// Tries one control type after another, since a cast to the wrong type gives null. A null pointer
// or another kind of control ends at "<no text>", which differs from the empty string, so a row
// expecting empty text still fails if the control has the wrong type.
QString textOf(const QWidget *w)
{
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (auto *b = qobject_cast<const QPushButton *>(w))
        return b->text();
    // For an editable list this is the text in its edit field, so a preset such as "COM4" is read
    // even while no entry is selected.
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    if (auto *t = qobject_cast<const QPlainTextEdit *>(w))
        return t->toPlainText();
    return QStringLiteral("<no text>");
}

// Splits on weighted brightness from 0 to 255. The picture box's grey (212, 208, 200) comes to 208
// and counts as light, while pure red comes to 87 and counts as dark, so this tells ink from paper
// but not black from red.
bool isDark(QRgb pixel)
{
    return qGray(pixel) < 128;
}

// Bounding box of the dark pixels of an image within an area.
QRect inkBox(const QImage &image, const QRect &area)
{
    // Starts as a null rectangle, which takes on the first dark pixel when united with it. An area
    // without ink therefore returns an empty box, which readingsFit checks for before it compares
    // positions.
    QRect box;
    // The bounds are inclusive because QRect's bottom and right name the last row and column
    // inside. The area is read in image pixels, so passing a widget's rectangle relies on one
    // image pixel per widget pixel.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isDark(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// How a text looks when nothing clips it.
QRect freeInkBox(const QFont &font, const QString &text)
{
    QImage image(600, 300, QImage::Format_RGB32);
    // A new QImage holds undefined pixels; without the fill, stray dark ones could count as ink.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read, so the drawing is finished by
        // the time inkBox runs.
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        // The point is the start of the baseline, not the top left corner. At (100, 200) in a 600
        // by 300 image there is room on all four sides for the short readings compared here.
        p.drawText(100, 200, text);
    }
    return inkBox(image, image.rect());
}

} // namespace

// Checks the decorated window through pairs of functions: QtTest calls the one ending in _data to
// fill a table, then runs its partner once per row. In many tables the row name is also the object
// name of the control under test, so renaming such a row changes what is looked up. Checks that
// only look share m_form; those that type, pick or set text build a DecoratedForm of their own, so
// no change leaks into another check.
class TestFormLayout : public QObject
{
    Q_OBJECT

private:
    // Searches the whole tree below the window, so nested controls are found by name alone. The
    // window itself is not among its own children and cannot be found this way. An unknown name
    // gives null, which callers check before use.
    QWidget *control(const QString &name) const
    {
        return m_form->window.findChild<QWidget *>(name);
    }

    std::unique_ptr<DecoratedForm> m_form;

private slots:
    // QtTest runs this once before the other test functions and runs none of them if it fails. The
    // window must really be shown, because isVisible is false for a control as long as its window
    // is hidden.
    void initTestCase()
    {
        m_form = std::make_unique<DecoratedForm>();
        m_form->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_form->window));
    }

    // Places are relative to the named parent, not to the window. For txtValue_0 the pixels add up
    // as x 0 + 16 + 96 = 112 and y 104 + 24 + 32 = 160 in the window, through Frame2 and
    // PictureShow. Moving a group therefore changes one row and leaves its contents' rows alone.
    void geometry_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");

        auto row = [](const char *name, const char *parent, int l, int t, int w, int h) {
            QTest::newRow(name) << QString::fromLatin1(parent) << l << t << w << h;
        };
        row("Frame5", "frmMain", 0, 0, 5835, 660);
        row("Label3", "Frame5", 120, 240, 615, 255);
        row("Combo1", "Frame5", 720, 240, 1095, 300);
        row("Label5_2", "Frame5", 2040, 240, 615, 255);
        row("Combo2", "Frame5", 2640, 240, 1095, 300);
        row("cmdCom", "Frame5", 4560, 220, 1095, 375);

        row("Frame10", "frmMain", 0, 720, 5775, 735);
        row("Label8_0", "Frame10", 120, 360, 855, 255);
        row("txtStationID", "Frame10", 840, 360, 495, 270);
        row("Label8_3", "Frame10", 1560, 360, 855, 255);
        row("txtFunID", "Frame10", 2280, 360, 495, 270);
        row("Label8_1", "Frame10", 2880, 360, 855, 255);
        row("txtStartID", "Frame10", 3600, 360, 495, 270);
        row("Label8_2", "Frame10", 4320, 360, 735, 255);
        row("txtDataLength", "Frame10", 5040, 360, 495, 270);

        row("Frame2", "frmMain", 0, 1560, 5895, 3855);
        row("PictureShow", "Frame2", 240, 360, 5415, 3255);
        row("lblDanWei_2", "PictureShow", 120, 600, 1095, 495);
        row("txtValue_0", "PictureShow", 1440, 480, 2295, 660);
        row("lblDanWei_0", "PictureShow", 3960, 720, 1095, 495);
        row("lblDanWei_3", "PictureShow", 120, 1800, 1095, 495);
        row("txtValue_1", "PictureShow", 1440, 1680, 2295, 675);
        row("lblDanWei_1", "PictureShow", 3960, 1920, 1095, 495);

        row("Frame1", "frmMain", 0, 5520, 5895, 1935);
        row("Label7", "Frame1", 120, 240, 855, 255);
        row("txtCommand", "Frame1", 960, 240, 4575, 315);
        row("txtState", "Frame1", 120, 600, 5415, 1095);

        row("Frame6", "frmMain", 6000, 0, 3855, 615);
        row("Picture2", "Frame6", 120, 240, 900, 255);
        // The three lamps share one corner and lie on top of each other, so their stacking order
        // decides which one is seen; redLampInFront checks that. This one is 15 pixels wide, the
        // other two 16.
        row("imgNotConnected", "Picture2", 360, 0, 225, 240);
        row("ImgYellow", "Picture2", 360, 0, 240, 240);
        row("imgConnected", "Picture2", 360, 0, 240, 240);
        row("lblErrCounter", "Frame6", 1200, 240, 855, 255);
        row("lblCounter", "Frame6", 2280, 240, 735, 255);

        row("Frame11", "frmMain", 6000, 720, 3855, 975);
        row("Label8_4", "Frame11", 120, 240, 1215, 255);
        row("txtTimerSet", "Frame11", 1380, 180, 615, 270);
        row("comDoOnce", "Frame11", 240, 480, 795, 375);
        row("cmdOneM", "Frame11", 1320, 480, 795, 375);
        row("cmdStopOnce", "Frame11", 2400, 480, 615, 375);

        row("Frame7", "frmMain", 6000, 1800, 3735, 3135);
        row("lblsetValue_0", "Frame7", 120, 480, 975, 255);
        row("txtsetValue_0", "Frame7", 1320, 480, 975, 270);
        row("cmdSet_0", "Frame7", 2400, 480, 975, 255);
        row("lblsetValue_1", "Frame7", 120, 840, 975, 255);
        row("txtsetValue_1", "Frame7", 1320, 840, 975, 270);
        row("cmdSet_1", "Frame7", 2400, 840, 975, 255);
        row("Label2_1", "Frame7", 120, 1200, 3375, 495);
        row("lblsetValue_2", "Frame7", 120, 1920, 975, 255);
        row("txtsetValue_2", "Frame7", 1320, 1920, 975, 270);
        row("cmdSet_2", "Frame7", 2400, 1920, 975, 255);
        // This label starts 8 pixels above its text box (144 against 152), whereas in the three
        // rows of settings above, label and box share the same top.
        row("lblsetValue_3", "Frame7", 120, 2160, 975, 255);
        row("txtsetValue_3", "Frame7", 1320, 2280, 975, 270);
        row("cmdSet_3", "Frame7", 2400, 2280, 975, 255);
        row("Label2_2", "Frame7", 120, 2640, 2895, 375);

        row("Frame8", "frmMain", 6000, 5160, 3735, 1095);
        row("Label10", "Frame8", 240, 360, 1455, 255);
        row("txtTAdj", "Frame8", 1800, 360, 735, 270);
        row("Label11", "Frame8", 240, 720, 1455, 255);
        row("txtHAdj", "Frame8", 1800, 720, 735, 270);

        row("Frame12", "frmMain", 6000, 6360, 3735, 1095);
        row("Label2_7", "Frame12", 120, 240, 1575, 255);
        row("txtSetID_0", "Frame12", 720, 240, 435, 270);
        row("txtSetID_1", "Frame12", 1680, 240, 435, 270);
        row("cmdChangeID", "Frame12", 2160, 240, 855, 255);
        row("cmdReadAdd", "Frame12", 2160, 600, 855, 255);
        row("Label2_13", "Frame12", 120, 600, 1815, 255);

        // The group starts 600 pixels down in a window 534 pixels high, so it would lie below the
        // lower edge even if it were shown. Hidden controls keep the geometry they were given, so
        // it can be compared all the same.
        row("Frame4", "frmMain", 9720, 9000, 3855, 5655);
        row("Frame14", "Frame4", 120, 360, 3615, 855);
        row("Label1", "Frame14", 240, 360, 975, 255);
        row("txtSensorReadID", "Frame14", 1320, 360, 495, 270);
        row("cmdAutoInput", "Frame14", 2400, 360, 855, 435);
        row("Frame3", "Frame4", 120, 1320, 3615, 1575);
        row("Label2_0", "Frame3", 120, 240, 435, 255);
        row("txtSensorid2", "Frame3", 720, 240, 435, 270);
        row("cmdReadSensorID", "Frame3", 480, 600, 1155, 375);
        row("cmdReadSNAll", "Frame3", 2160, 600, 1335, 375);
        row("cmdAutoSearch", "Frame3", 480, 1080, 1095, 375);
        row("cmdSaveSn", "Frame3", 2160, 1080, 1275, 375);
        row("Frame15", "Frame4", 120, 3000, 3615, 2475);
        row("Label2_5", "Frame15", 360, 240, 1035, 255);
        row("txtObjSensorid", "Frame15", 1680, 240, 555, 270);
        row("Label2_4", "Frame15", 240, 600, 1935, 255);
        row("Label6", "Frame15", 2160, 600, 855, 255);
        row("txtSenseSn_0", "Frame15", 300, 900, 375, 270);
        row("txtSenseSn_1", "Frame15", 780, 900, 375, 270);
        row("txtSenseSn_2", "Frame15", 1260, 900, 375, 270);
        row("txtSenseSn_3", "Frame15", 1740, 900, 375, 270);
        row("txtSenseSn_4", "Frame15", 300, 1260, 375, 270);
        row("txtSenseSn_5", "Frame15", 780, 1260, 375, 270);
        row("txtSenseSn_6", "Frame15", 1260, 1260, 375, 270);
        row("txtSenseSn_7", "Frame15", 1740, 1260, 375, 270);
        row("cmdFirst", "Frame15", 2220, 900, 735, 255);
        row("cmdWriteNext", "Frame15", 2160, 1260, 735, 255);
        row("cmdOpenFile", "Frame15", 240, 1800, 1035, 615);
        row("cmdWriteAllSn", "Frame15", 1440, 1800, 615, 615);
        row("cmdStopWrite", "Frame15", 2280, 1800, 615, 615);

        row("Label4", "frmMain", 0, 7680, 7935, 255);
    }

    void geometry()
    {
        QFETCH(QString, parent);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, width);
        QFETCH(int, height);

        // The row name serves as the object name, which is why the table has no column for it.
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        QVERIFY(w->parentWidget());
        // Checked before the place, since the same numbers under another parent would mean a
        // different spot on the screen.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), twipsRect(left, top, width, height));
    }

    // Expected texts are compared character for character, spaces and full-width signs included.
    // The footer Label4 has no row here; footerFits checks that it has text and that the text
    // fits.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        auto row = [](const char *name, const QString &text) { QTest::newRow(name) << text; };
        row("Frame5", "串口设置");
        row("Label3", "串口号");
        row("Combo1", "COM4");
        row("Label5_2", "波特率");
        row("Combo2", "19200");
        row("cmdCom", "保存设置");
        row("Frame10", "MODBUS设置");
        row("Label8_0", "设备地址");
        row("txtStationID", "2");
        row("Label8_3", "功 能 码");
        row("txtFunID", "3");
        row("Label8_1", "超始地址");
        row("txtStartID", "0");
        row("Label8_2", "数据长度");
        row("txtDataLength", "2");
        row("Frame2", "观察窗");
        row("lblDanWei_2", "温度");
        row("txtValue_0", "0");
        row("lblDanWei_0", "℃");
        row("lblDanWei_3", "湿度");
        row("txtValue_1", "0");
        row("lblDanWei_1", "%RH");
        row("Frame1", "二次开发命令观察窗口");
        row("Label7", "发送命令:");
        // Empty is a real expectation here: both boxes must exist and start blank.
        row("txtCommand", "");
        row("txtState", "");
        row("Frame6", "运行状态指示");
        row("lblErrCounter", "0");
        row("lblCounter", "0");
        row("Frame11", "数据查询操作");
        row("Label8_4", "定时时长(ms)");
        row("txtTimerSet", "1000");
        row("comDoOnce", "单次");
        row("cmdOneM", "循环");
        row("cmdStopOnce", "停止");
        row("Frame7", "显示上下限设置");
        row("lblsetValue_0", "温度最大值");
        row("txtsetValue_0", "12000");
        row("lblsetValue_1", "温度最小值");
        row("txtsetValue_1", "-5000");
        row("Label2_1", "温度值范围为：-400-12000,对应真实值为-40-120度");
        row("lblsetValue_2", "湿度最大值");
        row("txtsetValue_2", "10000");
        row("lblsetValue_3", "湿度最小值");
        row("txtsetValue_3", "0");
        row("Label2_2", "湿度值范围为：0-10000,对应真实值为0-100%RH");
        for (const char *name : {"cmdSet_0", "cmdSet_1", "cmdSet_2", "cmdSet_3"})
            row(name, "设置");
        row("Frame8", "显示修正值");
        row("Label10", "温度误差校正值");
        row("txtTAdj", "0");
        row("Label11", "湿度误差校正值");
        row("txtHAdj", "0");
        row("Frame12", "设备ID修改操作(子功能号0x0B )");
        // The count of seven spaces matters, because the text box txtSetID_0 lies over this label.
        // The label runs from 120 to 1695 twips and the box covers 720 to 1155 of that, between
        // the two words.
        row("Label2_7", "将地址" + QString(7, QLatin1Char(' ')) + "改为");
        row("txtSetID_0", "1");
        row("txtSetID_1", "1");
        row("cmdChangeID", "执行");
        row("cmdReadAdd", "读地址");
        row("Label2_13", "地址值范围为：1-35");
        row("Frame4", "传感器操作区");
        row("Frame14", "将新传感器识别到指定位置");
        row("Label1", "传感器编号");
        row("txtSensorReadID", "1");
        row("cmdAutoInput", "识别");
        row("Frame3", "传感器序列号操作");
        row("Label2_0", "编号");
        row("txtSensorid2", "01");
        row("cmdReadSensorID", "读单个");
        row("cmdReadSNAll", "读全部");
        row("cmdAutoSearch", "自动搜索");
        row("cmdSaveSn", "保存序列号");
        row("Frame15", "写入序列号到远程指定设备指定位置");
        row("Label2_5", "传感器编号");
        row("txtObjSensorid", "01");
        row("Label2_4", "64位唯一序列号");
        row("Label6", "十六进制");
        row("txtSenseSn_0", "40");
        for (const char *name : {"txtSenseSn_1", "txtSenseSn_2", "txtSenseSn_3", "txtSenseSn_4",
                                 "txtSenseSn_5", "txtSenseSn_6", "txtSenseSn_7"})
            row(name, "0");
        row("cmdFirst", "第一个");
        row("cmdWriteNext", "下一个");
        row("cmdOpenFile", "从文件导入序列号");
        row("cmdWriteAllSn", "自动写入");
        row("cmdStopWrite", "停止写入");
    }

    void texts()
    {
        QFETCH(QString, text);
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        QCOMPARE(textOf(w), text);
    }

    // Each row gives both values, so a control with one of them is also checked for the absence of
    // the other.
    void toolTipsAndTags_data()
    {
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("tag");
        const QString lampTip = QStringLiteral("数据采集通讯状态指示");
        const QString sensorTag =
            QStringLiteral("操作前请确保传感器已接入到需要操作的设备指定通道");
        QTest::newRow("imgNotConnected") << lampTip << QString();
        QTest::newRow("ImgYellow") << lampTip << QString();
        QTest::newRow("imgConnected") << lampTip << QString();
        QTest::newRow("lblErrCounter") << QStringLiteral("误码率") << QString();
        QTest::newRow("lblCounter") << QStringLiteral("测试统计") << QString();
        QTest::newRow("Label1") << QString() << QStringLiteral("传感器存放的位置编号");
        QTest::newRow("cmdAutoInput") << QString() << sensorTag;
        QTest::newRow("cmdAutoSearch") << QString() << sensorTag;
        QTest::newRow("cmdWriteAllSn")
            << QString() << QStringLiteral("将文件导入的传感器序列号一次性写入到模块存储器");
        // Controls with neither.
        QTest::newRow("txtValue_0") << QString() << QString();
        QTest::newRow("cmdSaveSn") << QString() << QString();
    }

    void toolTipsAndTags()
    {
        QFETCH(QString, toolTip);
        QFETCH(QString, tag);
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        QCOMPARE(w->toolTip(), toolTip);
        // The tag is a dynamic property. If it was never set, property returns an invalid variant
        // whose string is empty, so rows with an empty tag accept both an unset and a blank one.
        QCOMPARE(w->property("tag").toString(), tag);
    }

    void alignment_data()
    {
        QTest::addColumn<bool>("centred");
        for (const char *name :
             {"txtStationID", "txtFunID", "txtStartID", "txtDataLength", "txtValue_0", "txtValue_1",
              "lblErrCounter", "lblCounter", "txtsetValue_0", "txtsetValue_1", "txtsetValue_2",
              "txtsetValue_3"})
            QTest::newRow(name) << true;
        for (const char *name : {"txtTimerSet", "txtTAdj", "txtHAdj", "txtSetID_0", "txtSetID_1",
                                 "txtCommand", "Label3", "Label8_0", "lblsetValue_0"})
            QTest::newRow(name) << false;
    }

    // Label and line edit have no common base that offers alignment, so each type is asked
    // separately. QFAIL leaves the function, so a control of another type does not reach the
    // comparison with an empty value.
    void alignment()
    {
        QFETCH(bool, centred);
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        Qt::Alignment a;
        if (auto *e = qobject_cast<const QLineEdit *>(w))
            a = e->alignment();
        else if (auto *l = qobject_cast<const QLabel *>(w))
            a = l->alignment();
        else
            QFAIL("not a text box or label");
        // Looks at the horizontal centre flag alone. Vertical alignment is not compared, and a
        // right-aligned control would pass as not centred.
        QCOMPARE(bool(a & Qt::AlignHCenter), centred);
    }

    void textColours_data()
    {
        QTest::addColumn<QColor>("colour");
        const QColor red(255, 0, 0);
        const QColor black(0, 0, 0);
        QTest::newRow("lblDanWei_0") << red;
        QTest::newRow("lblDanWei_1") << red;
        QTest::newRow("lblDanWei_2") << black;
        QTest::newRow("lblDanWei_3") << black;
        QTest::newRow("Label2_1") << red;
        QTest::newRow("Label2_2") << red;
        QTest::newRow("Label2_13") << red;
    }

    void textColours()
    {
        QFETCH(QColor, colour);
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // A palette keeps separate colours for the active and the inactive window. Both are
        // checked, so a label that loses its red when another window takes the focus fails.
        QCOMPARE(w->palette().color(QPalette::Active, QPalette::WindowText), colour);
        QCOMPARE(w->palette().color(QPalette::Inactive, QPalette::WindowText), colour);
    }

    void pictureShowBackground()
    {
        QWidget *show = m_form->ui.PictureShow;
        QVERIFY(show->isVisible());
        // A plain widget paints its palette background by itself only with this flag set; the
        // pixel check below then confirms what is really drawn.
        QVERIFY(show->autoFillBackground());
        QCOMPARE(show->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        const QImage image = show->grab().toImage();
        // The point (10, 10) is clear of the controls inside: the highest of them, txtValue_0,
        // starts 32 pixels down.
        QCOMPARE(QColor(image.pixel(10, 10)), QColor(212, 208, 200));
    }

    // The unit labels let the picture box's grey show through.
    void unitLabelsTransparent_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"lblDanWei_0", "lblDanWei_1", "lblDanWei_2", "lblDanWei_3"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void unitLabelsTransparent()
    {
        QFETCH(QString, name);
        const QWidget *label = control(name);
        QVERIFY(label);
        // The parent is grabbed rather than the label, because only the parent's picture shows
        // what lies behind a transparent label.
        const QImage image = m_form->ui.PictureShow->grab().toImage();
        // The label's geometry is already in the parent's coordinates, so it can index the grabbed
        // image directly. For lblDanWei_2 the rectangle (8, 40, 73, 33) ends at (80, 72), and the
        // pixel read is (79, 71), one step inside the corner.
        const QPoint corner = label->geometry().bottomRight() - QPoint(1, 1);
        QCOMPARE(QColor(image.pixel(corner)), QColor(212, 208, 200));
    }

    void listEntries_data()
    {
        QTest::addColumn<QStringList>("entries");
        QStringList ports;
        // COM1 comes first, so port n sits at index n - 1; pickFromListActivates relies on this
        // when it picks index 2 for COM3.
        for (int i = 1; i <= 16; ++i)
            ports << QStringLiteral("COM%1").arg(i);
        QTest::newRow("Combo1") << ports;
        QTest::newRow("Combo2") << QStringList{"4800", "9600", "14400", "19200"};
    }

    void listEntries()
    {
        QFETCH(QStringList, entries);
        auto *combo =
            qobject_cast<QComboBox *>(control(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(combo);
        QStringList actual;
        for (int i = 0; i < combo->count(); ++i)
            actual << combo->itemText(i);
        QCOMPARE(actual, entries);
        // Past the last entry an index reads as empty text.
        QCOMPARE(combo->itemText(combo->count()), QString());
    }

    void listStartingState_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("Combo1") << QStringLiteral("COM4");
        QTest::newRow("Combo2") << QStringLiteral("19200");
    }

    void listStartingState()
    {
        QFETCH(QString, shown);
        auto *combo =
            qobject_cast<QComboBox *>(control(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(combo);
        QVERIFY(combo->isEditable());
        // The starting text stands in the edit field without being a selected entry. Code that
        // reads currentIndex at this point gets -1, although "COM4" is itself in the list.
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->currentText(), shown);
        // A completer could extend or replace what is typed, while typingSelectsNothing expects
        // the typed text to stay exactly as entered.
        QVERIFY(!combo->completer());
    }

    // Typing into a list and finishing the edit selects nothing, adds nothing
    // and raises no activation.
    void typingSelectsNothing_data()
    {
        // Several rows use the same list, so its name needs a column of its own here instead of
        // being the row name.
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("port entry, Enter") << "Combo1"
                                           << "COM3" << true;
        QTest::newRow("port entry, focus leaves") << "Combo1"
                                                  << "COM3" << false;
        // A text not in the list matters because an editable QComboBox by default adds such text
        // as a new entry on Enter; the entry count would then go from 16 to 17.
        QTest::newRow("unknown port, Enter") << "Combo1"
                                             << "COM99" << true;
        // "COM1" is also the beginning of COM10 to COM16, so this row would show up any matching
        // by prefix.
        QTest::newRow("first port, Enter") << "Combo1"
                                           << "COM1" << true;
        QTest::newRow("rate entry, Enter") << "Combo2"
                                           << "9600" << true;
        QTest::newRow("rate entry, focus leaves") << "Combo2"
                                                  << "9600" << false;
        QTest::newRow("unknown rate, focus leaves") << "Combo2"
                                                    << "2400" << false;
    }

    void typingSelectsNothing()
    {
        QFETCH(QString, combo);
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);

        DecoratedForm form;
        form.window.show();
        // Keyboard focus needs an active window, not just a visible one; without this the wait for
        // hasFocus below would run out.
        form.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form.window));
        auto *list = form.window.findChild<QComboBox *>(combo);
        QVERIFY(list);
        const int count = list->count();
        // Both spies are attached before the first key, so a signal raised in the middle of typing
        // is counted too.
        QSignalSpy activated(list, &QComboBox::activated);
        QSignalSpy indexChanged(list, &QComboBox::currentIndexChanged);

        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        // Selects the preset text so that the first key replaces it; otherwise the typed letters
        // would be added to "COM4" or "19200".
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), typed);
        if (byEnter) {
            QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        } else {
            // Moving the focus to another text box ends the edit without Enter, the second way a
            // user can finish typing.
            form.ui.txtTimerSet->setFocus();
            QTRY_VERIFY(form.ui.txtTimerSet->hasFocus());
        }
        QCOMPARE(activated.count(), 0);
        QCOMPARE(indexChanged.count(), 0);
        // The index must still be -1 even when the typed text equals an entry, as "COM3" does.
        // Together with the unchanged count this shows that the text was neither matched nor
        // added.
        QCOMPARE(list->currentIndex(), -1);
        QCOMPARE(list->count(), count);
        QCOMPARE(list->currentText(), typed);
    }

    // A pick from the open list still reaches the Click handler.
    void pickFromListActivates()
    {
        DecoratedForm form;
        form.window.show();
        form.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form.window));
        QComboBox *list = form.ui.Combo1;
        QSignalSpy activated(list, &QComboBox::activated);

        // The popup has to be open, because the choice is made with a key press in its view and
        // not by setting the index on the list, which would not raise activated.
        list->showPopup();
        QAbstractItemView *view = list->view();
        QTRY_VERIFY(view->isVisible());
        view->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(view, Qt::Key_Return);
        // Waits for the signal, since it may arrive after the key press has returned, while the
        // popup closes. Exactly one activation is expected.
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 2);
        QCOMPARE(list->currentIndex(), 2);
        QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    }

    // Frame12 and Frame4 are the hidden groups; the remaining rows for groups expect them to show.
    void groupVisibility_data()
    {
        QTest::addColumn<bool>("visible");
        for (const char *name :
             {"Frame5", "Frame10", "Frame2", "Frame1", "Frame6", "Frame11", "Frame7", "Frame8"})
            QTest::newRow(name) << true;
        QTest::newRow("Frame12") << false;
        QTest::newRow("Frame4") << false;
        // Inside the hidden groups nothing shows either.
        QTest::newRow("cmdChangeID") << false;
        QTest::newRow("cmdWriteAllSn") << false;
        QTest::newRow("Label4") << true;
    }

    void groupVisibility()
    {
        QFETCH(bool, visible);
        const QWidget *w = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // isVisible takes the parents into account, so cmdChangeID reads false through Frame12
        // without being hidden itself. This also depends on initTestCase having shown the window.
        QCOMPARE(w->isVisible(), visible);
    }

    void window()
    {
        QWidget &w = m_form->window;
        QCOMPARE(w.objectName(), QStringLiteral("frmMain"));
        QCOMPARE(w.windowTitle(), QStringLiteral("TH5061EQuenlo温湿度显示仪工具软件"));
        // Both divisions come out even, giving 660 by 534 pixels.
        QCOMPARE(w.size(), QSize(9900 / 15, 8010 / 15));
        // Minimum and maximum equal to the current size are what keep the window from being
        // resized; the missing maximize button alone would not stop dragging its edges.
        QCOMPARE(w.minimumSize(), w.size());
        QCOMPARE(w.maximumSize(), w.size());

        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

        const QList<QSize> sizes = w.windowIcon().availableSizes();
        // The sizes are looked up one by one, so their order in the icon does not matter and
        // further sizes are accepted. One of them, 240 by 229, is not square.
        for (const QSize &size :
             {QSize(48, 48), QSize(32, 32), QSize(24, 24), QSize(16, 16), QSize(240, 229)})
            QVERIFY2(
                sizes.contains(size),
                qPrintable(QStringLiteral("%1 x %2 missing").arg(size.width()).arg(size.height())));
    }

    void footerFits()
    {
        const QLabel *footer = m_form->ui.Label4;
        QVERIFY(!footer->text().trimmed().isEmpty());
        // Measures with the label's own font, so a substitute font with wider letters makes this
        // fail. By its row in geometry_data the label offers 529 by 17 pixels.
        const QFontMetrics fm(footer->font());
        QVERIFY(fm.horizontalAdvance(footer->text()) <= footer->width());
        QVERIFY(fm.height() <= footer->height());
    }

    void valueFont_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("temperature") << QStringLiteral("txtValue_0");
        QTest::newRow("humidity") << QStringLiteral("txtValue_1");
    }

    void valueFont()
    {
        QFETCH(QString, name);
        const QWidget *box = control(name);
        QVERIFY(box);
        const QFont font = box->font();
        // pointSize gives -1 for a font sized in pixels, so this also requires that the size was
        // set in points.
        QCOMPARE(font.pointSize(), 36);
        QCOMPARE(font.weight(), QFont::Normal);
        // QFontInfo names the family really in use, while the QFont itself only repeats the one
        // asked for. The checks below therefore need a font for Simplified Chinese on the machine
        // that runs them.
        const QString family = QFontInfo(font).family();
        QVERIFY2(QFontDatabase::families(QFontDatabase::SimplifiedChinese).contains(family),
                 qPrintable(family));
        QVERIFY(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese));
    }

    void unitFont_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"lblDanWei_0", "lblDanWei_1", "lblDanWei_2", "lblDanWei_3"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void unitFont()
    {
        QFETCH(QString, name);
        const QWidget *label = control(name);
        QVERIFY(label);
        const QFont font = label->font();
        // Reads the family asked for first, whether or not it is installed. On an empty list
        // value(0) gives an empty string, so the comparison fails without reading past the end.
        QCOMPARE(font.families().value(0), QStringLiteral("Perpetua Titling MT"));
        QCOMPARE(font.pointSize(), 18);
        QCOMPARE(font.weight(), QFont::Light);
        // Without the titling face a serif stands in, not the sans default.
        const QString family = QFontInfo(font).family();
        // Tests the family really in use, unlike the check above. A substitute such as "DejaVu
        // Serif" passes, while "DejaVu Sans" fails.
        QVERIFY2(family == QLatin1String("Perpetua Titling MT") ||
                     family.contains(QLatin1String("Serif")) ||
                     family == QLatin1String("Times New Roman"),
                 qPrintable(family));
    }

    // Readings show whole and centred: no digit or minus sign cut off or
    // scrolled out of the box.
    void readingsFit_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("reading");
        // With seven characters and a minus sign this is the longest reading in the table, so it
        // puts the most strain on the width of the box.
        QTest::newRow("temperature, lowest") << "txtValue_0"
                                             << "-455.35";
        QTest::newRow("humidity, lowest") << "txtValue_1"
                                          << "-455.35";
        QTest::newRow("temperature, top of range") << "txtValue_0"
                                                   << "200.00";
        QTest::newRow("humidity, full") << "txtValue_1"
                                        << "100.00";
        // A single digit fits easily; what this row tests is the centring.
        QTest::newRow("invalid reading") << "txtValue_0"
                                         << "0";
    }

    void readingsFit()
    {
        QFETCH(QString, box);
        QFETCH(QString, reading);
        // Uses its own window because the reading is written into the box, and texts expects "0"
        // there in the shared one.
        DecoratedForm form;
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        auto *edit = form.window.findChild<QLineEdit *>(box);
        QVERIFY(edit);
        edit->setText(reading);

        const QImage image = edit->grab().toImage();
        // Inside the frame; ink reaching its edge may have been cut.
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // Leaves out the frame, whose dark lines would otherwise be taken for ink and stretch the
        // measured box.
        const QRect inside = edit->rect().adjusted(frame, frame, -frame, -frame);
        const QRect shown = inkBox(image, inside);
        // Drawn with the same font but without a box around it, this gives the size the ink should
        // have. Only sizes are compared with it, since its position belongs to another image.
        const QRect whole = freeInkBox(edit->font(), reading);
        QVERIFY(!shown.isEmpty());
        // Asks for at least one clear pixel on either side. Ink that touches the edge may go on
        // beyond it, and the picture alone could not tell.
        QVERIFY2(shown.left() > inside.left() && shown.right() < inside.right(),
                 qPrintable(QStringLiteral("ink %1..%2").arg(shown.left()).arg(shown.right())));
        QVERIFY(shown.top() > inside.top() && shown.bottom() < inside.bottom());
        // Catches a lost digit that leaves a gap at both edges, which the check before would let
        // through. One pixel of difference is allowed between the two drawings.
        QVERIFY2(
            qAbs(shown.width() - whole.width()) <= 1,
            qPrintable(QStringLiteral("shown %1 px of %2").arg(shown.width()).arg(whole.width())));
        QVERIFY(qAbs(shown.height() - whole.height()) <= 1);
        // The ink box, not the text's full advance, is centred here, so a few pixels of leeway are
        // needed. The box is 153 pixels wide with its centre at 76, so ink centres from 73 to 79
        // pass.
        QVERIFY2(qAbs(shown.center().x() - edit->rect().center().x()) <= 3,
                 qPrintable(QStringLiteral("centre %1").arg(shown.center().x())));
        QVERIFY2(qAbs(shown.center().y() - edit->rect().center().y()) <= 3,
                 qPrintable(QStringLiteral("middle %1").arg(shown.center().y())));
    }

    void redLampInFront()
    {
        const Ui::frmMain &ui = m_form->ui;
        for (const QLabel *lamp : {ui.imgNotConnected, ui.ImgYellow, ui.imgConnected}) {
            // Scaling fits the picture to the label: the 16 by 16 pixmap is squeezed to 15 by 16
            // in imgNotConnected.
            QVERIFY(lamp->hasScaledContents());
            QCOMPARE(lamp->pixmap().size(), QSize(16, 16));
        }
        const QPoint spot = ui.imgNotConnected->geometry().center();
        // childAt returns the topmost visible child at a point. The three lamps overlap there, so
        // this fails if another one is raised above the red one or if the red one is hidden.
        QCOMPARE(ui.Picture2->childAt(spot), ui.imgNotConnected);
        const QImage image = ui.Picture2->grab().toImage();
        // The lamp's centre is (31, 7), so the pixel read is (33, 9), still well inside it. This
        // checks the colour that is drawn, where the line above checks the stacking.
        QCOMPARE(QColor(image.pixel(spot + QPoint(2, 2))), QColor(255, 0, 0));
    }

    // Line1 is one black stroke from (2160, 240) to (2040, 480) in Frame6.
    void slantedStroke_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("ink");
        QTest::newRow("upper end") << 2160 << 240 << true;
        // This end falls on pixel (136, 32), the last column and row of lblErrCounter, which spans
        // x 80 to 136 and y 16 to 32. The stroke must therefore show over or through that label.
        QTest::newRow("lower end") << 2040 << 480 << true;
        QTest::newRow("middle") << 2100 << 360 << true;
        // The two corners off the diagonal must stay light, so a stroke slanting the other way or
        // a filled box fails.
        QTest::newRow("upper left corner of its box") << 2040 << 240 << false;
        QTest::newRow("lower right corner of its box") << 2160 << 480 << false;
    }

    void slantedStroke()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, ink);
        const QImage image = m_form->ui.Frame6->grab().toImage();
        // The grab starts at the corner of Frame6, and so do the stroke's coordinates, so px alone
        // converts them: the middle (2100, 360) is read at pixel (140, 24).
        QCOMPARE(isDark(image.pixel(px(x), px(y))), ink);
    }
};

// Creates the QApplication that widgets need before it creates the test object. The moc include
// that follows is required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestFormLayout)
#include "tst_formlayout.moc"
