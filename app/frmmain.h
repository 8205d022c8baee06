#pragma once

#include "app/form.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class CommPort;
class MessageSeam;
namespace Ui {
class frmMain;
}

// The one window: builds the stored form, owns the form-level state and
// wires each control event to its handler.
class FrmMain : public QWidget
{
    Q_OBJECT
public:
    FrmMain(CommPort &port, MessageSeam &messages, const QString &settingsDir,
            QWidget *parent = nullptr);
    ~FrmMain() override;

    // The Load event: the startup sequence, run before the window is shown.
    void load();

    void OpenOnComm();
    void CloseOnComm();
    qint16 ReadModule(int D1, int d2, int d3, int d4);

    Ui::frmMain &ui() { return *m_ui; }
    Form &form() { return *m_form; }

private:
    void connectHandlers();

    std::unique_ptr<Ui::frmMain> m_ui;
    QTimer m_timer2;
    // The sensor group's timers: no period, never started, kept with their group.
    QTimer m_timer3;
    QTimer m_timer6;
    std::unique_ptr<Form> m_form;
};
