/*
 * Runs a device search on a leased serial port and lets the user pick one of the devices found.
 * Starting takes the device from the lease and hands it to a new scanner, whose signals fill the
 * progress bar, the results table and the fault list. The lease goes back when the scan finishes,
 * when it cannot start, or at the latest in the destructor. Whether a scan is running is always
 * asked of the scanner, and the buttons are set from that answer.
 */
#include "desktop/scandialog.h"

#include "modbus/hexformat.h"
#include "modbus/instrumentframes.h"
#include "scan/devicescanner.h"
#include "serial/portproblem.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int PortCount = 16;

// An address of 0 or less stands for the address query, which has no single address to name: 9600
// and 3 give "9600 波特，地址 3", 9600 and 0 give "9600 波特，地址查询".
QString whereText(int baudRate, int address)
{
    return address > 0 ? ScanDialog::tr("%1 波特，地址 %2").arg(baudRate).arg(address)
                       : ScanDialog::tr("%1 波特，地址查询").arg(baudRate);
}

// The exception code is used for Exception only. The switch has no default, and a value outside
// the enumeration gives an empty text.
QString statusText(readings::TransactionStatus status, quint8 exceptionCode)
{
    switch (status) {
    case readings::TransactionStatus::Ok:
        return ScanDialog::tr("正常应答");
    case readings::TransactionStatus::Invalid:
        return ScanDialog::tr("读数无效");
    case readings::TransactionStatus::BadCrc:
        return ScanDialog::tr("校验错误");
    case readings::TransactionStatus::Short:
        return ScanDialog::tr("应答不完整");
    case readings::TransactionStatus::NoReply:
        return ScanDialog::tr("没有应答");
    case readings::TransactionStatus::WrongAddress:
        return ScanDialog::tr("应答来自其他地址");
    case readings::TransactionStatus::WrongFunction:
        return ScanDialog::tr("应答与请求不符");
    case readings::TransactionStatus::Exception:
        return ScanDialog::tr("异常应答 %1").arg(modbus::hex00(exceptionCode));
    case readings::TransactionStatus::PortClosed:
        return ScanDialog::tr("串口已关闭");
    }
    return QString();
}

} // namespace

// Takes over the lease but leaves the port alone until the start button is pressed. The baud rate
// is kept as the one the scan begins with.
ScanDialog::ScanDialog(PortLease lease, int port, int baudRate, QWidget *parent)
    : QDialog(parent), m_lease(std::move(lease)), m_baudRate(baudRate),
      m_allowanceMs(modbus::DefaultAllowanceMs)
{
    setWindowTitle(tr("查找设备"));

    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("port"));
    for (int n = 1; n <= PortCount; ++n)
        m_port->addItem(QStringLiteral("COM%1").arg(n), n);
    // Items are in port order, so the index is the port less one; a port out of range is pulled in
    // first: 0 selects COM1 and 20 selects COM16.
    m_port->setCurrentIndex(qBound(1, port, PortCount) - 1);
    m_allAddresses = new QCheckBox(tr("全部地址 1-247"), this);
    m_allAddresses->setObjectName(QStringLiteral("allAddresses"));
    m_allAddresses->setToolTip(tr("不勾选时查找仪表的地址 1-35"));
    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_cancel = new QPushButton(tr("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 would make Qt show a busy animation, so an idle bar has a maximum of 1.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_status = new QLabel(tr("按“开始”在四种波特率下查找设备。"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);

    m_results = new QTableWidget(0, ResultColumnCount, this);
    m_results->setObjectName(QStringLiteral("results"));
    m_results->setHorizontalHeaderLabels(
        {tr("波特率"), tr("地址"), tr("温度"), tr("湿度"), tr("发现方式")});
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->verticalHeader()->setVisible(false);
    m_results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_results->horizontalHeader()->setStretchLastSection(true);

    auto *faultsLabel = new QLabel(tr("应答有误的设备（未列入结果）："), this);
    m_faults = new QListWidget(this);
    m_faults->setObjectName(QStringLiteral("faults"));
    m_faults->setMaximumHeight(90);

    m_use = new QPushButton(tr("使用此设备"), this);
    m_use->setObjectName(QStringLiteral("use"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_use, QDialogButtonBox::ActionRole);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("串口"), this));
    top->addWidget(m_port);
    top->addWidget(m_allAddresses);
    top->addStretch();
    top->addWidget(m_start);
    top->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_results, 1);
    layout->addWidget(faultsLabel);
    layout->addWidget(m_faults);
    layout->addWidget(buttons);
    resize(520, 420);

    connect(m_start, &QPushButton::clicked, this, &ScanDialog::startScan);
    connect(m_cancel, &QPushButton::clicked, this, &ScanDialog::cancelScan);
    connect(m_use, &QPushButton::clicked, this, &ScanDialog::useSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScanDialog::reject);
    connect(m_results, &QTableWidget::itemSelectionChanged, this, &ScanDialog::updateButtons);
    connect(m_results, &QTableWidget::cellDoubleClicked, this, &ScanDialog::useSelected);
    // Covers every way of rejecting the dialog, the Escape key and the close button included.
    connect(this, &QDialog::rejected, this, &ScanDialog::cancelScan);
    updateButtons();
}

ScanDialog::~ScanDialog()
{
    // Disconnected first, so nothing the scanner emits while being destroyed reaches a dialog that
    // is itself half gone. The scanner then goes before the lease is given back, as it was working
    // on the leased device.
    if (m_scanner)
        disconnect(m_scanner.get(), nullptr, this, nullptr);
    m_scanner.reset();
    m_lease.giveBack();
}

bool ScanDialog::isScanning() const
{
    return m_scanner && m_scanner->isRunning();
}

QString ScanDialog::foundByText(FoundBy foundBy)
{
    return foundBy == FoundBy::AddressRead ? tr("地址查询") : tr("测量读取");
}

// An unconfirmed fault names both steps, the request that was answered and how the confirming
// measurement read went wrong, so it needs askedBy as well as the status.
QString ScanDialog::faultText(const ScanFault &fault)
{
    const QString where = whereText(fault.baudRate, fault.address);
    switch (fault.kind) {
    case ScanFault::Kind::BadAnswer:
        return tr("%1：%2").arg(where, statusText(fault.status, fault.exceptionCode));
    case ScanFault::Kind::Unconfirmed:
        return tr("%1：%2有应答，但确认的测量读取%3")
            .arg(where, foundByText(fault.askedBy), statusText(fault.status, fault.exceptionCode));
    case ScanFault::Kind::NoSuchAddress:
        return tr("%1：地址查询应答的地址无效").arg(where);
    }
    return where;
}

// Clears the last scan, takes the device, connects the new scanner and only then starts it. Each
// early way out after the device was asked for gives the lease back and refreshes the buttons.
void ScanDialog::startScan()
{
    if (isScanning())
        return;
    // The scanner of the last scan is kept after it finishes and is dropped here, before the lease
    // is asked for the device again.
    if (m_scanner)
        disconnect(m_scanner.get(), nullptr, this, nullptr);
    m_scanner.reset();
    m_results->setRowCount(0);
    m_faults->clear();

    const int port = m_port->currentData().toInt();
    ScanSettings settings;
    settings.device = m_lease.deviceFor(port);
    settings.startBaudRate = m_baudRate;
    settings.lastAddress =
        m_allAddresses->isChecked() ? modbus::LastBusAddress : modbus::LastInstrumentAddress;
    settings.allowanceMs = m_allowanceMs;

    SerialDevice *device = m_lease.take();
    if (!device) {
        m_status->setText(tr("无法为 COM%1 建立串口。").arg(port));
        m_lease.giveBack();
        updateButtons();
        return;
    }
    m_scanner = std::make_unique<DeviceScanner>(device, settings);
    connect(m_scanner.get(), &DeviceScanner::progress, this, &ScanDialog::onProgress);
    connect(m_scanner.get(), &DeviceScanner::deviceFound, this, &ScanDialog::onFound);
    connect(m_scanner.get(), &DeviceScanner::faultFound, this,
            [this](const ScanFault &fault) { m_faults->addItem(faultText(fault)); });
    connect(m_scanner.get(), &DeviceScanner::finished, this, &ScanDialog::onFinished);
    // Sent before the start, so a listener can connect to the scanner without missing its first
    // signals.
    emit scanStarted(m_scanner.get());
    if (!m_scanner->start()) {
        // The cause is looked up from the device path and the scanner's open error, after the
        // failed start.
        const PortProblem problem = diagnosePort(settings.device, m_scanner->openError());
        m_status->setText(tr("无法打开 COM%1：%2").arg(port).arg(problem.message()));
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
        m_lease.giveBack();
    }
    updateButtons();
}

// Only asks the scanner to end. The results stay, and the status text and the return of the lease
// are left to onFinished.
void ScanDialog::cancelScan()
{
    if (isScanning())
        m_scanner->cancel();
}

void ScanDialog::closeEvent(QCloseEvent *event)
{
    cancelScan();
    QDialog::closeEvent(event);
}

void ScanDialog::onProgress(const ScanProgress &p)
{
    m_progress->setRange(0, qMax(1, p.triesTotal));
    m_progress->setValue(p.triesDone);
    // The last report leaves the status alone, because onFinished writes the closing text.
    if (p.triesDone >= p.triesTotal)
        return;
    // Rounded up, so the time shown is not less than what remains: 2000 ms gives 2 seconds, 2001
    // ms gives 3.
    const qint64 seconds = (p.remainingMs + 999) / 1000;
    m_status->setText((p.confirming ? tr("正在确认 %1（第 %2/%3 次），最多还需 %4 秒")
                                    : tr("正在尝试 %1（第 %2/%3 次），最多还需 %4 秒"))
                          .arg(whereText(p.baudRate, p.address))
                          .arg(p.triesDone + 1)
                          .arg(p.triesTotal)
                          .arg(seconds));
}

// Appends one row per hit, with a cell in every column, which useSelected relies on when it reads
// the cells without a null check.
void ScanDialog::onFound(const ScanHit &hit)
{
    const int row = m_results->rowCount();
    m_results->insertRow(row);
    const auto shown = [&hit](readings::Quantity q) {
        const QString text = readings::valueText(hit.reading, q);
        return text.isEmpty() ? tr("无效") : text;
    };
    const QString texts[ResultColumnCount] = {
        QString::number(hit.baudRate), QString::number(hit.address),
        shown(readings::Quantity::Temperature), shown(readings::Quantity::Humidity),
        foundByText(hit.foundBy)};
    for (int column = 0; column < ResultColumnCount; ++column) {
        auto *item = new QTableWidgetItem(texts[column]);
        // The numbers are kept beside the shown text, so useSelected need not parse what is
        // displayed.
        if (column == BaudColumn)
            item->setData(Qt::UserRole, hit.baudRate);
        if (column == AddressColumn)
            item->setData(Qt::UserRole, hit.address);
        m_results->setItem(row, column, item);
    }
    // The first hit is selected for the user; later hits leave an existing choice alone.
    if (m_results->currentRow() < 0)
        m_results->selectRow(0);
}

void ScanDialog::onFinished()
{
    // The table was emptied at the start and gains one row per hit, so its row count is the number
    // found.
    const int found = m_results->rowCount();
    switch (m_scanner->outcome()) {
    case DeviceScanner::Outcome::Cancelled:
        m_status->setText(tr("已取消，找到 %1 台设备。").arg(found));
        break;
    case DeviceScanner::Outcome::PortLost:
        m_status->setText(tr("串口断开，查找中止：%1").arg(m_scanner->error()));
        break;
    default:
        m_status->setText(found > 0 ? tr("查找结束，找到 %1 台设备。").arg(found)
                                    : tr("查找结束，没有找到设备。请检查接线和供电。"));
        break;
    }
    QStringList refused;
    for (const int rate : m_scanner->refusedBaudRates())
        refused << QString::number(rate);
    // Added to whichever closing text was set above, since a rate the port refused was not
    // searched. Refused rates 4800 and 19200 would be listed as "4800、19200".
    if (!refused.isEmpty())
        m_status->setText(m_status->text() +
                          tr(" 串口不支持 %1 波特，未查找。").arg(refused.join(tr("、"))));
    // The scanner has closed its port already.
    m_lease.giveBack();
    // The start button comes back here, provided the scanner already reports that it is not
    // running.
    updateButtons();
    emit scanFinished();
}

void ScanDialog::updateButtons()
{
    const bool scanning = isScanning();
    m_start->setEnabled(!scanning);
    m_cancel->setEnabled(scanning);
    m_port->setEnabled(!scanning);
    m_allAddresses->setEnabled(!scanning);
    // Both tests are needed, as a table can keep a current row after its selection was cleared.
    m_use->setEnabled(!scanning && m_results->currentRow() >= 0 &&
                      !m_results->selectedItems().isEmpty());
}

// Also reached by a double click, which the disabled button does not stop, so the running scan and
// the row are checked again here.
void ScanDialog::useSelected()
{
    if (isScanning())
        return;
    const int row = m_results->currentRow();
    if (row < 0 || row >= m_results->rowCount())
        return;
    const int baudRate = m_results->item(row, BaudColumn)->data(Qt::UserRole).toInt();
    const int address = m_results->item(row, AddressColumn)->data(Qt::UserRole).toInt();
    // Sent before the dialog is accepted, so the listener has the values by the time the dialog
    // closes. Accepting does not emit rejected, so cancelScan is not called on this path.
    emit useDevice(baudRate, address);
    accept();
}
