/*
 * Lets the user change an instrument's address and follow the steps in a log. startChange() takes
 * the serial device from the lease and hands it to a new AddressChanger, whose signals drive the
 * rest: onStep() and note() fill the log, onFinished() shows the outcome. The lease is given back
 * when a run ends or fails to start, and again in the destructor. The controls follow isRunning(),
 * so updateControls() has to be called whenever a run starts or ends.
 */
#include "desktop/addresschangedialog.h"

#include "modbus/hexformat.h"
#include "modbus/instrumentframes.h"
#include "serial/portproblem.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int PortCount = 16;

// Returns a fragment without a full stop, since callers put it in the middle of longer sentences
// or add their own ending.
QString echoText(const AddressChangeResult &r)
{
    switch (r.echo) {
    case AddressEcho::None:
        return AddressChangeDialog::tr("没有收到回显");
    case AddressEcho::FromOld:
        return AddressChangeDialog::tr("收到回显（来自原地址 %1）").arg(r.presentAddress);
    case AddressEcho::FromNew:
        return AddressChangeDialog::tr("收到回显（来自新地址 %1）").arg(r.newAddress);
    case AddressEcho::Refused:
        return AddressChangeDialog::tr("设备拒绝了新地址（异常应答 %1）")
            .arg(modbus::hex00(r.exceptionCode));
    case AddressEcho::Garbled:
        return AddressChangeDialog::tr("收到的回显有误");
    }
    return QString();
}

// Shared by the outcomes after which the instrument's address is in doubt.
QString powerCycleAdvice()
{
    return AddressChangeDialog::tr("请给设备断电再上电，然后用“查找设备”找到它。");
}

} // namespace

AddressChangeDialog::AddressChangeDialog(PortLease lease, int port, int baudRate, int address,
                                         QWidget *parent)
    : QDialog(parent), m_lease(std::move(lease))
{
    setWindowTitle(tr("修改设备地址"));

    auto *warning = new QLabel(tr("修改地址时线路上只能连接一台仪表：地址查询分不清两台仪表。"
                                  "请先断开其他仪表，再开始修改。"),
                               this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setWordWrap(true);

    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("port"));
    for (int n = 1; n <= PortCount; ++n)
        m_port->addItem(QStringLiteral("COM%1").arg(n), n);
    // Entries start at COM1, so the index is the port less one: port 3 selects index 2, and port
    // 20 is held to 16, index 15.
    m_port->setCurrentIndex(qBound(1, port, PortCount) - 1);
    m_baud = new QComboBox(this);
    m_baud->setObjectName(QStringLiteral("baud"));
    for (const int rate : modbus::instrumentBaudRates())
        m_baud->addItem(QString::number(rate), rate);
    // findData() gives -1 for a rate not in the list; the first rate is then selected.
    m_baud->setCurrentIndex(qMax(0, m_baud->findData(baudRate)));

    m_current = new QSpinBox(this);
    m_current->setObjectName(QStringLiteral("currentAddress"));
    // 0 is the box's minimum, which Qt shows as the special text. It means that the address is to
    // be queried, and startChange() relies on that.
    m_current->setRange(0, modbus::LastBusAddress);
    m_current->setSpecialValueText(tr("自动查询"));
    m_current->setValue(
        address >= modbus::FirstAddress && address <= modbus::LastBusAddress ? address : 0);
    m_new = new QSpinBox(this);
    m_new->setObjectName(QStringLiteral("newAddress"));
    // The narrower range is the default; the check box raises the maximum to the last bus address.
    m_new->setRange(modbus::FirstAddress, modbus::LastInstrumentAddress);
    m_allAddresses = new QCheckBox(tr("全部地址 1-247"), this);
    m_allAddresses->setObjectName(QStringLiteral("allAddresses"));
    auto *newRow = new QHBoxLayout;
    newRow->addWidget(m_new);
    newRow->addWidget(m_allAddresses);
    newRow->addStretch();

    auto *form = new QFormLayout;
    form->addRow(tr("串口"), m_port);
    form->addRow(tr("波特率"), m_baud);
    form->addRow(tr("当前地址"), m_current);
    form->addRow(tr("新地址"), newRow);

    m_start = new QPushButton(tr("开始修改"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_cancel = new QPushButton(tr("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role keeps the dialog open when the button is clicked; of the three buttons only
    // Close leads to reject().
    buttons->addButton(m_start, QDialogButtonBox::ActionRole);
    buttons->addButton(m_cancel, QDialogButtonBox::ActionRole);

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("steps"));
    m_log->setReadOnly(true);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addLayout(form);
    layout->addWidget(m_log, 1);
    layout->addWidget(m_result);
    layout->addWidget(buttons);
    resize(460, 400);

    connect(m_allAddresses, &QCheckBox::toggled, this, [this](bool all) {
        // Lowering the maximum also pulls a higher value down to it, so an address out of range
        // cannot stay behind.
        m_new->setMaximum(all ? modbus::LastBusAddress : modbus::LastInstrumentAddress);
    });
    connect(m_start, &QPushButton::clicked, this, &AddressChangeDialog::startChange);
    connect(m_cancel, &QPushButton::clicked, this, &AddressChangeDialog::cancelChange);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddressChangeDialog::reject);
    // Covers the Close button and the Escape key, which both end in rejected().
    connect(this, &QDialog::rejected, this, &AddressChangeDialog::cancelChange);
    updateControls();
}

AddressChangeDialog::~AddressChangeDialog()
{
    // Disconnected first, so that nothing the changer emits while it is destroyed reaches a
    // half-destroyed dialog. The changer goes before the lease is given back, because it was
    // working with the leased device.
    if (m_changer)
        disconnect(m_changer.get(), nullptr, this, nullptr);
    m_changer.reset();
    m_lease.giveBack();
}

bool AddressChangeDialog::isRunning() const
{
    return m_changer && m_changer->isRunning();
}

void AddressChangeDialog::startChange()
{
    if (isRunning())
        return;
    const int current = m_current->value();
    const int target = m_new->value();
    // Catches only an address entered by hand. With the automatic query current is 0 here, and a
    // match is reported through the SameAddress outcome.
    if (current == target) {
        m_result->setText(tr("新地址与当前地址相同，无需修改。"));
        return;
    }
    // A finished changer is kept until this point; it has to be gone before its device is taken
    // again for a new run.
    if (m_changer)
        disconnect(m_changer.get(), nullptr, this, nullptr);
    m_changer.reset();
    m_log->clear();
    m_result->clear();

    const int port = m_port->currentData().toInt();
    AddressChangeSettings settings;
    settings.device = m_lease.deviceFor(port);
    settings.baudRate = m_baud->currentData().toInt();
    // Left unset for the automatic query; onStep() chooses its wording by the same test.
    if (current > 0)
        settings.currentAddress = current;
    settings.newAddress = target;
    settings.allowanceMs = m_allowanceMs;
    settings.settleMs = m_settleMs;

    // From here on the way out matters: both failures below give the lease back themselves, and a
    // started run leaves that to onFinished().
    SerialDevice *device = m_lease.take();
    if (!device) {
        m_result->setText(tr("无法为 COM%1 建立串口。").arg(port));
        m_lease.giveBack();
        return;
    }
    m_changer = std::make_unique<AddressChanger>(device, settings);
    // All connections are made before start(), so that signals emitted during that call are not
    // lost.
    connect(m_changer.get(), &AddressChanger::stepChanged, this, &AddressChangeDialog::onStep);
    connect(m_changer.get(), &AddressChanger::presentAddressFound, this,
            [this](int address, FoundBy foundBy) {
                note(foundBy == FoundBy::AddressRead
                         ? tr("地址查询：设备当前地址为 %1，测量读取已确认。").arg(address)
                         : tr("设备在地址 %1 应答测量读取。").arg(address));
            });
    connect(m_changer.get(), &AddressChanger::echoReceived, this,
            [this](AddressEcho) { note(echoText(m_changer->result()) + tr("。")); });
    connect(m_changer.get(), &AddressChanger::finished, this, &AddressChangeDialog::onFinished);
    // Sent before start(), so that a listener can connect to the changer in time for its first
    // step.
    emit changeStarted(m_changer.get());
    if (!m_changer->start()) {
        // The open error is turned into a readable reason before the lease is given back.
        const PortProblem problem = diagnosePort(settings.device, m_changer->openError());
        m_result->setText(tr("无法打开 COM%1：%2").arg(port).arg(problem.message()));
        m_lease.giveBack();
    }
    updateControls();
}

// Closing the dialog can call this more than once; the test makes it do nothing when no run is
// active.
void AddressChangeDialog::cancelChange()
{
    if (isRunning())
        m_changer->cancel();
}

void AddressChangeDialog::closeEvent(QCloseEvent *event)
{
    cancelChange();
    QDialog::closeEvent(event);
}

void AddressChangeDialog::onStep(AddressChanger::Step step)
{
    const AddressChangeSettings &s = m_changer->settings();
    switch (step) {
    case AddressChanger::Step::FindingAddress:
        note(s.currentAddress
                 ? tr("正在以 %1 波特确认设备在地址 %2…").arg(s.baudRate).arg(*s.currentAddress)
                 : tr("正在以 %1 波特查询设备地址…").arg(s.baudRate));
        break;
    case AddressChanger::Step::Writing:
        note(
            tr("正在把地址 %1 改为 %2…").arg(m_changer->result().presentAddress).arg(s.newAddress));
        break;
    // Nothing is logged for the pause after writing; the next note comes with the confirming step.
    case AddressChanger::Step::Settling:
        break;
    case AddressChanger::Step::Confirming:
        note(tr("正在确认设备在新地址 %1 应答…").arg(s.newAddress));
        break;
    case AddressChanger::Step::CheckingOld:
        note(tr("正在检查设备是否仍在原地址 %1…").arg(m_changer->result().presentAddress));
        break;
    }
}

// Builds the final sentence from the result alone. Where a run can end early, r.written decides
// the wording, because once the new address has been sent the instrument may already use it.
QString AddressChangeDialog::resultText(const AddressChangeResult &r, int baudRate)
{
    using Outcome = AddressChangeResult::Outcome;
    switch (r.outcome) {
    case Outcome::Changed: {
        QString text = tr("地址已改为 %1：设备在新地址应答了测量读取").arg(r.newAddress);
        if (!r.temperature.isEmpty() || !r.humidity.isEmpty())
            text += tr("（温度 %1，湿度 %2）").arg(r.temperature, r.humidity);
        text += tr("。");
        // The measurement read at the new address is what proves the change, so a missing echo is
        // only mentioned.
        if (r.echo == AddressEcho::None)
            text += tr("写入时没有收到回显，但修改已生效。");
        return text;
    }
    case Outcome::NoInstrument:
        return tr("在 %1 波特下没有设备应答（指定地址的测量读取和地址查询都没有应答），未写入。"
                  "请检查接线、供电和波特率，或用“查找设备”找到它。")
            .arg(baudRate);
    case Outcome::SameAddress:
        return tr("设备已经在地址 %1，未写入。").arg(r.presentAddress);
    case Outcome::Refused:
        return echoText(r) + tr("，地址没有改变。") +
               (r.answersAtOld.value_or(false)
                    ? tr("设备仍在原地址 %1 应答。").arg(r.presentAddress)
                    : tr("设备在原地址 %1 也没有应答。").arg(r.presentAddress) +
                          powerCycleAdvice());
    case Outcome::NotConfirmed: {
        QString text =
            tr("新地址 %1 已写出，%2；设备在新地址没有应答，").arg(r.newAddress).arg(echoText(r));
        if (r.answersAtOld.value_or(false))
            return text + tr("在原地址 %1 "
                             "仍然应答：地址没有改变。请检查线路上只有这一台仪表，然后再试一次。")
                              .arg(r.presentAddress);
        // Neither address answered, so the advice to restart and search for the instrument
        // follows.
        return text + tr("在原地址 %1 也没有应答。").arg(r.presentAddress) + powerCycleAdvice();
    }
    case Outcome::PortFailed:
        return tr("无法打开串口：%1").arg(r.error);
    case Outcome::PortLost:
        // The advice is added only if the new address had been sent; before that the instrument
        // has nothing to recover from.
        return tr("串口断开：%1。").arg(r.error) + (r.written ? powerCycleAdvice() : QString());
    case Outcome::Cancelled:
        return r.written ? tr("已取消；新地址已写出，结果未确认。") + powerCycleAdvice()
                         : tr("已取消，未写入。");
    }
    return QString();
}

void AddressChangeDialog::onFinished(const AddressChangeResult &result)
{
    m_result->setText(resultText(result, m_changer->settings().baudRate));
    // The changer has closed its port already.
    m_lease.giveBack();
    // The lease is back and the controls are updated before the signals go out, so listeners find
    // the dialog idle. The changer is not deleted here, since it is the object emitting the signal
    // being handled.
    updateControls();
    emit changeFinished(result);
    if (result.outcome == AddressChangeResult::Outcome::Changed)
        emit addressChanged(result.newAddress);
}

void AddressChangeDialog::note(const QString &line)
{
    m_log->appendPlainText(line);
}

void AddressChangeDialog::updateControls()
{
    const bool running = isRunning();
    // The casts give the list a single element type. The inputs are locked during a run so that
    // they keep showing the values it was started with.
    for (QWidget *w : {static_cast<QWidget *>(m_port), static_cast<QWidget *>(m_baud),
                       static_cast<QWidget *>(m_current), static_cast<QWidget *>(m_new),
                       static_cast<QWidget *>(m_allAddresses), static_cast<QWidget *>(m_start)})
        w->setEnabled(!running);
    m_cancel->setEnabled(running);
}
