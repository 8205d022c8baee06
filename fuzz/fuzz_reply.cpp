// The reply handler on the real window, over the recording fake port: any
// burst, in any number of pieces, with any request kind, expected length,
// counter and start and offset texts.
//
// Input: CmdKind (int16), ReplyLen (int16), ErrCount (int32), a mode byte, the
// start, temperature-offset and humidity-offset texts (each a length byte and
// UTF-8), then the burst.
// Mode: bits 0-1 pick what happens before the burst (0, 1 nothing, 2 a line
// error, 3 the device goes away), bits 2-4 the number of pieces less one, bit 5
// arms the receive threshold at ReplyLen as the sender does instead of at 1.

#include "app/form.h"
#include "app/frmmain.h"
#include "app/messageseam.h"
#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/replyexpectation.h"
#include "readings/replydecoder.h"
#include "serial/portnames.h"
#include "tests/fakes/recordingcommport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace {

// What the boxes and the trace hold before each burst, so that any write shows.
QString keptText()
{
    return QStringLiteral("<kept>");
}

QString stateBefore()
{
    return QStringLiteral("<state before>");
}

// The reply handler never shows a message box.
class RefusedMessages : public MessageSeam
{
protected:
    void present(const QString &text, MessageIcon, const QString &) override
    {
        FUZZ_CHECK(false, QStringLiteral("message box \"%1\"").arg(text));
    }
};

struct Snapshot
{
    qint64 errCount = 0;
    QString caption;
    Lamp front = Lamp::NotConnected;
};

class ReplyBench
{
public:
    ReplyBench()
    {
        QObject::connect(&m_port, &CommPort::OnComm, [this] { ++m_events; });
        m_port.setCommPort(1);
        m_port.setPortOpen(true);
        FUZZ_CHECK(m_port.portOpen(), QStringLiteral("the fake port does not open"));
    }

    void run(const std::uint8_t *data, std::size_t size);

private:
    Form &f() { return m_window.form(); }
    Snapshot prepare();
    void checkUntouched(const Snapshot &before, qint64 events, const char *what);
    void checkReceive(const Snapshot &before, const QByteArray &bytes);
    void checkBox(int index, const replyoracle::BoxExpectation &expected,
                  const readings::ReplyDecoding &decoding);

    int m_argc = 1;
    char m_name[11] = "fuzz_reply";
    char *m_argv[2] = {m_name, nullptr};
    QApplication m_app{m_argc, m_argv};
    QTemporaryDir m_dir;
    RecordingCommPort m_port{PortNames(m_dir.path())};
    RefusedMessages m_messages;
    FrmMain m_window{m_port, m_messages, m_dir.path()};
    qint64 m_events = 0;
};

ReplyBench &bench()
{
    static ReplyBench b;
    return b;
}

void paint(QLineEdit *box, Qt::GlobalColor colour)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, colour);
    box->setPalette(palette);
}

Snapshot ReplyBench::prepare()
{
    for (QLineEdit *box : f().c.txtValue) {
        box->setText(keptText());
        paint(box, Qt::red);
    }
    f().c.txtState->setPlainText(stateBefore());
    f().lamps.bringToFront(Lamp::NotConnected);
    m_events = 0;
    return {f().s.ErrCount, f().c.lblErrCounter->text(), f().lamps.front()};
}

qint64 counted(qint64 before, qint64 increments)
{
    return std::min<qint64>(before + increments, std::numeric_limits<qint32>::max());
}

void checkCounter(Form &f, const Snapshot &before, qint64 increments)
{
    const qint64 expected = counted(before.errCount, increments);
    FUZZ_CHECK(f.s.ErrCount == expected, QStringLiteral("ErrCount %1 -> %2, expected %3")
                                             .arg(before.errCount)
                                             .arg(f.s.ErrCount)
                                             .arg(expected));
    // Written with every count; without an event it keeps what it showed.
    const QString caption = increments > 0 ? QString::number(f.s.ErrCount) : before.caption;
    FUZZ_CHECK(f.c.lblErrCounter->text() == caption,
               QStringLiteral("counter caption \"%1\" for %2, expected \"%3\"")
                   .arg(f.c.lblErrCounter->text())
                   .arg(f.s.ErrCount)
                   .arg(caption));
}

void ReplyBench::checkUntouched(const Snapshot &before, qint64 events, const char *what)
{
    FUZZ_CHECK(m_events == events, QStringLiteral("%1: %2 events, expected %3")
                                       .arg(QLatin1String(what))
                                       .arg(m_events)
                                       .arg(events));
    checkCounter(f(), before, events);
    FUZZ_CHECK(f().c.txtState->toPlainText() == stateBefore(),
               QStringLiteral("%1: txtState became \"%2\"")
                   .arg(QLatin1String(what), f().c.txtState->toPlainText()));
    FUZZ_CHECK(
        f().lamps.front() == before.front,
        QStringLiteral("%1: lamp %2 came to the front")
            .arg(QLatin1String(what), QLatin1String(LinkIndicator::name(f().lamps.front()))));
    for (QLineEdit *box : f().c.txtValue) {
        FUZZ_CHECK(box->text() == keptText() && box->palette().color(QPalette::Text) == Qt::red,
                   QStringLiteral("%1: %2 became \"%3\"")
                       .arg(QLatin1String(what), box->objectName(), box->text()));
    }
}

void ReplyBench::checkBox(int index, const replyoracle::BoxExpectation &expected,
                          const readings::ReplyDecoding &decoding)
{
    using replyoracle::Outcome;
    QLineEdit *box = f().c.txtValue[std::size_t(index)];
    const QString text = box->text();
    const bool black = box->palette().color(QPalette::Text) == Qt::black;
    const bool red = box->palette().color(QPalette::Text) == Qt::red;
    const QString detail = QStringLiteral("txtValue(%1) shows \"%2\" (%3), expected %4")
                               .arg(index)
                               .arg(text)
                               .arg(black ? "black"
                                    : red ? "red"
                                          : "other colour")
                               .arg(replyoracle::describe(expected));

    switch (expected.outcome) {
    case Outcome::Untouched:
        FUZZ_CHECK(text == keptText() && red, detail);
        break;
    case Outcome::Text:
        FUZZ_CHECK(text == expected.text && black, detail);
        break;
    case Outcome::Kept:
        FUZZ_CHECK(text == keptText() && black, detail);
        break;
    case Outcome::Written:
        FUZZ_CHECK((text == keptText() || replyoracle::isBoxText(text)) && black, detail);
        break;
    case Outcome::Unknown:
        FUZZ_CHECK((text == keptText() && (red || black)) ||
                       (replyoracle::isBoxText(text) && black),
                   detail);
        break;
    }

    // The window shows what the decoder said: the last write to the box wins.
    QString decoded = keptText();
    bool written = false;
    for (const readings::BoxWrite &w : decoding.writes) {
        if (w.index != index)
            continue;
        written = true;
        if (w.text)
            decoded = *w.text;
    }
    FUZZ_CHECK(text == decoded && black == written,
               detail + QStringLiteral("; the decoder wrote \"%1\"").arg(decoded));
}

void ReplyBench::checkReceive(const Snapshot &before, const QByteArray &bytes)
{
    FUZZ_CHECK(m_events == 1, QStringLiteral("%1 events for one burst").arg(m_events));
    FUZZ_CHECK(m_port.inner().input().isEmpty(), QStringLiteral("bytes left in the buffer"));

    const QString start = f().c.txtStartID->text();
    const QString tAdj = f().c.txtTAdj->text();
    const QString hAdj = f().c.txtHAdj->text();
    replyoracle::Expectation expected;
    readings::ReplyDecoding decoding;
    if (f().s.CmdKind == 1) {
        // The armed request came from address 1 with function 03: a reply with
        // other fields, or another register count, is shown and not decoded.
        const int count = (f().s.ReplyLen - 5) / 2;
        const bool fieldsMatch = bytes.size() >= 3 && quint8(bytes[0]) == 1 &&
                                 quint8(bytes[1]) == 3 && quint8(bytes[2]) == 2 * count;
        if (fieldsMatch)
            expected = replyoracle::expect(bytes, f().s.ReplyLen, start, tAdj, hAdj);
        if (expected.decoded)
            decoding = readings::decodeMeasurementReply(bytes, f().s.ReplyLen, start, tAdj, hAdj);
    }

    checkCounter(f(), before, 1 + expected.invalidReadings);
    FUZZ_CHECK(f().c.txtState->toPlainText() == replyoracle::dump(bytes),
               QStringLiteral("txtState \"%1\"").arg(f().c.txtState->toPlainText()));
    FUZZ_CHECK(f().lamps.front() == Lamp::Connected,
               QStringLiteral("lamp %1 in front after a reply")
                   .arg(QLatin1String(LinkIndicator::name(f().lamps.front()))));
    for (int index = 0; index < 2; ++index)
        checkBox(index, expected.boxes[std::size_t(index)], decoding);
}

void ReplyBench::run(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const auto cmdKind = in.integer<qint16>();
    const auto replyLen = in.integer<qint16>();
    const auto errCount = in.integer<qint32>();
    const std::uint8_t mode = in.byte();
    const QString start = QString::fromUtf8(in.block());
    const QString tAdj = QString::fromUtf8(in.block());
    const QString hAdj = QString::fromUtf8(in.block());
    const QByteArray burst = in.rest();

    // A lost device closed the port; the next input opens it again.
    if (!m_port.portOpen())
        m_port.setPortOpen(true);
    FUZZ_CHECK(m_port.portOpen(), QStringLiteral("the fake port does not reopen"));

    f().s.CmdKind = cmdKind;
    f().s.ReplyLen = replyLen;
    f().s.ReadReply = modbus::measurementReadReply(1, 3, (replyLen - 5) / 2);
    f().s.ReadReply.length = replyLen;
    f().s.ErrCount = errCount;
    f().c.txtStartID->setText(start);
    f().c.txtTAdj->setText(tAdj);
    f().c.txtHAdj->setText(hAdj);

    const bool armed = (mode & 0x20) != 0;
    const int threshold = armed && replyLen > 0 ? replyLen : 1;
    m_port.inner().setInBufferCount(0);
    m_port.inner().setRThreshold(threshold);

    switch (mode & 3) {
    case 2: {
        const Snapshot before = prepare();
        m_port.device().raiseLineError();
        QCoreApplication::processEvents();
        checkUntouched(before, 1, "line error");
        break;
    }
    case 3: {
        const Snapshot before = prepare();
        m_port.device().raiseLost();
        QCoreApplication::processEvents();
        checkUntouched(before, 1, "device lost");
        FUZZ_CHECK(!m_port.portOpen(), QStringLiteral("port still open after the device went"));
        break;
    }
    default:
        break;
    }

    const int pieces = ((mode >> 2) & 7) + 1;
    const qsizetype step = std::max<qsizetype>(1, (burst.size() + pieces - 1) / pieces);
    QByteArray buffered;
    for (qsizetype at = 0; at < burst.size(); at += step) {
        const QByteArray piece = burst.mid(at, step);
        const Snapshot before = prepare();
        m_port.device().feed(piece);
        // What the event loop would do before the next burst arrives: the text
        // box posts layout events, which pile up when nothing delivers them.
        QCoreApplication::processEvents();
        if (!m_port.portOpen()) {
            checkUntouched(before, 0, "closed port");
            continue;
        }
        const qsizetype had = buffered.size();
        buffered += piece;
        if (had < threshold && buffered.size() >= threshold) {
            checkReceive(before, buffered);
            buffered.clear();
        } else {
            checkUntouched(before, 0, "below the threshold");
        }
    }
    // The recordings would grow without end, and memory kept from one input
    // to the next looks like a leak to libFuzzer.
    m_port.clearOps();
    m_port.device().clearOps();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    bench().run(data, size);
    return 0;
}
