/*
 * Plays a fixed sequence on the window by clicking its buttons, with single-shot timers between
 * the steps so that the event loop keeps running. start() leads to afterSingleRead(), then to
 * finish(), which saves the picture, prints the report and sets the result before emitting
 * finished(). The result starts as 1, so a run cut short counts as failed.
 */
#include "demo/demoscript.h"

#include "app/frmmain.h"
#include "app/linkindicator.h"
#include "demo/printedmessages.h"

#include "ui_frmmain.h"

#include <QTimer>

#include <cstdio>

namespace {

// Pads the name to 14 columns plus a blank, so values start in the same column as those of the
// "single read:" and "screenshot:" lines.
void line(const char *name, const QString &value)
{
    std::printf("%-14s %s\n", name, value.toUtf8().constData());
}

} // namespace

DemoScript::DemoScript(FrmMain &window, PrintedMessages &messages, QString shotPath, int pollMs)
    : m_window(window), m_messages(messages), m_shotPath(std::move(shotPath)), m_pollMs(pollMs)
{
}

void DemoScript::start()
{
    m_window.ui().comDoOnce->click();
    // A reply at 19200 baud takes about 11 ms; half a second is plenty.
    QTimer::singleShot(500, this, &DemoScript::afterSingleRead);
}

void DemoScript::afterSingleRead()
{
    std::printf("single read:   %s / %s\n", m_window.ui().txtValue_0->text().toUtf8().constData(),
                m_window.ui().txtValue_1->text().toUtf8().constData());
    // The interval box is filled before the click, so that polling can start with this value.
    m_window.ui().txtTimerSet->setText(QStringLiteral("200"));
    m_window.ui().cmdOneM->click();
    QTimer::singleShot(m_pollMs, this, [this] {
        m_window.ui().cmdStopOnce->click();
        // Let the last reply land before the picture is taken.
        QTimer::singleShot(300, this, &DemoScript::finish);
    });
}

void DemoScript::finish()
{
    if (!m_shotPath.isEmpty()) {
        // A failed save is only printed; it does not change the result.
        const bool saved = m_window.grab().save(m_shotPath);
        std::printf("screenshot:    %s%s\n", m_shotPath.toUtf8().constData(),
                    saved ? "" : " (could not be saved)");
    }
    report();
    const bool connected = m_window.form().lamps.front() == Lamp::Connected;
    m_result = connected && m_messages.shown.isEmpty() ? 0 : 1;
    // Must come after m_result is set: main quits the event loop on this signal and then returns
    // result().
    emit finished();
}

void DemoScript::report() const
{
    Ui::frmMain &ui = m_window.ui();
    line("temperature:", ui.txtValue_0->text() + QStringLiteral(" ℃"));
    line("humidity:", ui.txtValue_1->text() + QStringLiteral(" %RH"));
    line("txtCommand:", ui.txtCommand->text());
    line("txtState:", ui.txtState->toPlainText());
    line("lamp in front:", QString::fromLatin1(LinkIndicator::name(m_window.form().lamps.front())));
    line("lblErrCounter:", ui.lblErrCounter->text());
    line("lblCounter:", ui.lblCounter->text());
    line("message boxes:", m_messages.shown.isEmpty()
                               ? QStringLiteral("none")
                               : m_messages.shown.join(QStringLiteral(" | ")));
    std::fflush(stdout);
}
