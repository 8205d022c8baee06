#include "measure/replyhandler.h"

#include "app/form.h"
#include "modbus/hexformat.h"
#include "modbus/replyframe.h"
#include "readings/replydecoder.h"
#include "serial/commport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <limits>

namespace measure {
namespace {

void countError(Form &f)
{
    // Saturates: the caption is still written at the top.
    if (f.s.ErrCount < std::numeric_limits<qint32>::max())
        ++f.s.ErrCount;
    f.c.lblErrCounter->setText(QString::number(f.s.ErrCount));
}

void paintBlack(QLineEdit *box)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, Qt::black);
    box->setPalette(palette);
}

} // namespace

void MSComm1_OnComm(Form &f)
{
    countError(f);
    if (f.MSComm1.commEvent() != CommPort::EvReceive)
        return;
    const QByteArray bytes = f.MSComm1.input();
    f.MSComm1.setInBufferCount(0);
    f.c.txtState->setPlainText(modbus::receiveDump(bytes));

    // A reply from another instrument, or a late one to another request, is
    // treated as a corrupted one: shown, counted by its event, not decoded.
    if (f.s.CmdKind == 1 &&
        modbus::checkReply(f.s.ReadReply, bytes).verdict == modbus::ReplyVerdict::Ok) {
        const readings::ReplyDecoding d = readings::decodeMeasurementReply(
            bytes, f.s.ReplyLen, f.c.txtStartID->text(), f.c.txtTAdj->text(), f.c.txtHAdj->text());
        for (const readings::BoxWrite &w : d.writes) {
            QLineEdit *box = f.c.txtValue[static_cast<std::size_t>(w.index)];
            if (w.text)
                box->setText(*w.text);
            paintBlack(box);
        }
        for (int i = 0; i < d.invalidReadings; ++i)
            countError(f);
    }
    f.lamps.bringToFront(Lamp::Connected);
}

} // namespace measure
