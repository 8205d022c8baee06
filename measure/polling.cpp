#include "measure/polling.h"

#include "app/form.h"
#include "app/messageseam.h"
#include "common/numberreading.h"
#include "measure/singleread.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace measure {

void cmdOneM_Click(Form &f)
{
    f.c.lblCounter->setText(QStringLiteral("1"));
    f.s.ErrCount = 1;
    f.c.lblErrCounter->setText(QStringLiteral("1"));

    // Both failures name the range actually tested.
    const QString badPeriod =
        QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
    const std::optional<double> period = numbers::readDouble(f.c.txtTimerSet->text());
    if (!period || !numbers::floorToRange(*period, 50, 60000)) {
        f.messages.show(badPeriod);
        return;
    }
    // Floor 60000 still rounds to 60001 at most: always fits.
    const std::optional<std::int64_t> interval = numbers::roundEvenToRange(*period, 50, 60001);
    f.Timer2.start(static_cast<int>(*interval));
}

void cmdStopOnce_Click(Form &f)
{
    f.Timer2.stop();
}

void Timer2_Timer(Form &f)
{
    // Dropped, not queued, while a box is open: at most one box at a time.
    if (f.messages.isShowing())
        return;
    if (!numbers::readDouble(f.c.txtDataLength->text()))
        f.c.txtDataLength->setText(QStringLiteral("1"));
    const double counter = numbers::readDouble(f.c.lblCounter->text()).value_or(0);
    if (counter > 65535)
        f.c.lblCounter->setText(QStringLiteral("0"));
    if (f.s.PortReady == 0)
        return;
    const double current = numbers::readDouble(f.c.lblCounter->text()).value_or(0);
    f.c.lblCounter->setText(QString::number(static_cast<qint64>(current) + 1));
    comDoOnce_Click(f);
}

} // namespace measure
