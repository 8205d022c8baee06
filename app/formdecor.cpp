#include "app/formdecor.h"

#include "app/cachedpanelstyle.h"
#include "app/lamppictures.h"
#include "app/repaintpacer.h"
#include "app/tightwrappedtext.h"

#include "ui_frmmain.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit keeps this many pixels free at each side of its text, and puts
// a top-aligned line this far below the top text margin.
constexpr int kLineEditInnerMargin = 2;
constexpr int kLineEditTopMargin = 1;

// The widest reading the value boxes can get: 20001 read as 20001 - 65536.
const char *const kWidestReading = "-455.35";
// Every character a reading is written with.
const char *const kReadingCharacters = "-0123456789.";

QFont valueFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(36);
    font.setWeight(QFont::Normal);
    return font;
}

QFont unitFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Perpetua Titling MT"), QStringLiteral("Noto Serif"),
                      QStringLiteral("DejaVu Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(18);
    font.setWeight(QFont::Light);
    return font;
}

// The area inside a line edit's frame, before text margins.
QRect frameInterior(const QLineEdit *box)
{
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    return box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
}

// Whether every reading up to the widest shows whole: a line edit scrolls a
// text that leaves no room for the caret and one more pixel.
bool fits(const QFont &font, const QLineEdit *box, const QRect &interior)
{
    const QFontMetrics fm(font);
    const int caret = box->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, box);
    const int room = interior.width() - 2 * kLineEditInnerMargin - caret - 1;
    return fm.horizontalAdvance(QString::fromLatin1(kWidestReading)) <= room &&
           fm.tightBoundingRect(QString::fromLatin1(kReadingCharacters)).height() <=
               interior.height();
}

// At 36 point the widest reading is wider than the box; a line edit then
// scrolls to keep its end in view and the minus sign disappears. Narrow the
// glyphs (keeping their height) until it fits, and only if the font cannot be
// narrowed, make it smaller. Then place the line so that the digits, not the
// whole line with the CJK faces' tall ascent, sit in the middle of the box:
// centring the line would push the digits' feet under the frame.
void fitValueBox(QLineEdit *box)
{
    box->setContentsMargins(0, 0, 0, 0);
    box->setTextMargins(0, 0, 0, 0);
    const QRect interior = frameInterior(box);
    QFont font = valueFont();
    for (int stretch = 100; stretch >= 60 && !fits(font, box, interior); --stretch)
        font.setStretch(stretch);
    if (!fits(font, box, interior)) {
        font = valueFont();
        for (qreal size = 36; size > 8 && !fits(font, box, interior); size -= 0.5)
            font.setPointSizeF(size);
    }
    box->setFont(font);

    const QFontMetrics fm(font);
    const QRect ink = fm.tightBoundingRect(QString::fromLatin1(kReadingCharacters));
    const int inkTop = interior.top() + (interior.height() - ink.height()) / 2;
    const int lineTop = inkTop - ink.top() - fm.ascent();
    box->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    box->setTextMargins(0, lineTop - kLineEditTopMargin - interior.top(), 0, 0);
}

// An editable list whose text only shows: typing and Enter or leaving the
// field must neither select an entry nor add one, so that only a pick from
// the list raises the list's Click handler.
void makeTypingInert(QComboBox *combo, const QString &shownText)
{
    combo->setCompleter(nullptr);
    if (QLineEdit *edit = combo->lineEdit()) {
        // QComboBox selects the entry matching the typed text when editing
        // finishes, and reports that as an activation.
        QObject::disconnect(edit, &QLineEdit::editingFinished, combo, nullptr);
    }
    combo->setCurrentIndex(-1);
    combo->setEditText(shownText);
}

} // namespace

void decorateForm(QWidget *window, Ui::frmMain &ui)
{
    window->setWindowIcon(windowIcon());
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    window->setFixedSize(660, 534);

    ui.imgNotConnected->setPixmap(lampPicture(Lamp::NotConnected));
    ui.ImgYellow->setPixmap(lampPicture(Lamp::Yellow));
    ui.imgConnected->setPixmap(lampPicture(Lamp::Connected));
    // The form stacks the green lamp last; the window opens showing the red.
    ui.imgNotConnected->raise();

    for (QLineEdit *box : {ui.txtValue_0, ui.txtValue_1}) {
        // They change on every read; their rounded frame is drawn once.
        CachedPanelStyle::apply(box, window);
        fitValueBox(box);
    }
    for (QLabel *unit : {ui.lblDanWei_0, ui.lblDanWei_1, ui.lblDanWei_2, ui.lblDanWei_3})
        unit->setFont(unitFont());

    // The range notes wrap to two lines in labels a little too low for the
    // CJK faces' line spacing.
    TightWrappedText::apply(ui.Label2_1);
    TightWrappedText::apply(ui.Label2_2);

    makeTypingInert(ui.Combo1, QStringLiteral("COM4"));
    makeTypingInert(ui.Combo2, QStringLiteral("19200"));

    // At most one repaint a display frame, a request's and its reply's in one.
    new RepaintPacer(window);
}
