/*
 * Builds the window from the generated form and connects its buttons, port list, polling timer and
 * serial port to free handler functions, which all work on one shared Form. The constructor
 * creates the widgets first, then the Form that points at them, then the connections. It does not
 * run the startup sequence; the caller does that through load().
 */
#include "app/frmmain.h"

#include "app/formdecor.h"
#include "app/portsetup.h"
#include "devcfg/addresscommands.h"
#include "devcfg/limitwrite.h"
#include "measure/polling.h"
#include "measure/replyhandler.h"
#include "measure/singleread.h"
#include "serial/commport.h"

#include "ui_frmmain.h"

#include <QComboBox>
#include <QPushButton>

FrmMain::FrmMain(CommPort &port, MessageSeam &messages, const QString &settingsDir, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::frmMain>())
{
    m_ui->setupUi(this);
    decorateForm(this, *m_ui);

    // Enabled with no period: it ticks only once the cyclic-read button starts it.
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    // Qt's default coarse timer may be off by up to five percent of its period, which would make
    // the polling uneven.
    m_timer2.setTimerType(Qt::PreciseTimer);
    m_timer3.setObjectName(QStringLiteral("Timer3"));
    m_timer6.setObjectName(QStringLiteral("Timer6"));
    port.setObjectName(QStringLiteral("MSComm1"));

    // Has to come after setupUi, which creates the widgets, and after decorateForm, which creates
    // the repaint pacer: LinkIndicator looks for the pacer just once, in its constructor.
    m_form.reset(new Form{FormControls(*m_ui), FormState{}, port, messages,
                          LinkIndicator(m_ui->imgNotConnected, m_ui->ImgYellow, m_ui->imgConnected),
                          m_timer2, settingsDir});
    connectHandlers();
    // Start on the read button: a blinking cursor in the port list would
    // repaint the window twice a second for nothing.
    m_ui->comDoOnce->setFocus();
}

// Defined here, where Ui::frmMain is complete, because unique_ptr cannot delete a type that is
// only declared, as in the header.
FrmMain::~FrmMain() = default;

void FrmMain::connectHandlers()
{
    // The lambdas keep this reference, so m_form must not be replaced while the connections exist.
    Form &f = *m_form;
    // activated, not currentIndexChanged: code that sets the selection
    // raises the handler itself, exactly once.
    connect(m_ui->Combo1, &QComboBox::activated, this, [&f] { portsetup::Combo1_Click(f); });
    connect(m_ui->cmdCom, &QPushButton::clicked, this, [&f] { portsetup::cmdCom_Click(f); });
    connect(m_ui->comDoOnce, &QPushButton::clicked, this, [&f] { measure::comDoOnce_Click(f); });
    connect(m_ui->cmdOneM, &QPushButton::clicked, this, [&f] { measure::cmdOneM_Click(f); });
    connect(m_ui->cmdStopOnce, &QPushButton::clicked, this,
            [&f] { measure::cmdStopOnce_Click(f); });
    connect(&m_timer2, &QTimer::timeout, this, [&f] { measure::Timer2_Timer(f); });
    connect(&f.MSComm1, &CommPort::OnComm, this, [&f] { measure::MSComm1_OnComm(f); });

    const std::array<QPushButton *, 4> cmdSet{m_ui->cmdSet_0, m_ui->cmdSet_1, m_ui->cmdSet_2,
                                              m_ui->cmdSet_3};
    // i is captured by value, so each button keeps its own index; a reference would dangle after
    // the loop.
    for (int i = 0; i < 4; ++i)
        connect(cmdSet[i], &QPushButton::clicked, this, [&f, i] { devcfg::cmdSet_Click(f, i); });
    connect(m_ui->cmdChangeID, &QPushButton::clicked, this, [&f] { devcfg::cmdChangeID_Click(f); });
    connect(m_ui->cmdReadAdd, &QPushButton::clicked, this, [&f] { devcfg::cmdReadAdd_Click(f); });
}

void FrmMain::load()
{
    portsetup::Form_Load(*m_form);
}

void FrmMain::OpenOnComm()
{
    portsetup::OpenOnComm(*m_form);
}

void FrmMain::CloseOnComm()
{
    portsetup::CloseOnComm(*m_form);
}

qint16 FrmMain::ReadModule(int D1, int d2, int d3, int d4)
{
    return portsetup::ReadModule(D1, d2, d3, d4);
}
