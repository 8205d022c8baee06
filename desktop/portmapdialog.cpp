/*
 * Lists the machine's serial devices and what each COM port opens, and makes or deletes the links
 * that tie a port to a device. refresh() reads both lists from the catalog and, when either
 * differs from the kept copy, has rebuild() refill the tables, hints and buttons. The two buttons
 * act through PortLinks on the settings folder, report through showResult() and then call
 * refresh(), so the tables show what is really on disk. The port combo box, the mappings table and
 * m_mappingList are used with one common index, so all three have to stay in the same port order.
 * A timer repeats refresh() while the dialog is shown.
 */
#include "desktop/portmapdialog.h"

#include "serial/portlinks.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// Starts with no rows; the fill functions set the count. Single row selection matters to
// selectedDevice(), which looks at the first selected item only.
QTableWidget *makeTable(const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    return table;
}

// The row must exist already. Without a tooltip of its own a cell repeats its text there, so that
// a value cut off by a narrow column can still be read. The table owns the new item and deletes
// the one it replaces.
void setCell(QTableWidget *table, int row, int column, const QString &text,
             const QString &toolTip = QString())
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(toolTip.isEmpty() ? text : toolTip);
    table->setItem(row, column, item);
}

// canonicalFilePath() is empty for a path that does not exist; the path itself is then kept, so a
// device that has just gone still compares by its name.
QString canonicalOrSelf(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

PortMapDialog::PortMapDialog(QString settingsDir, QWidget *parent)
    : PortMapDialog(std::move(settingsDir), std::make_unique<PortCatalog>(), parent)
{
}

// A null catalog is replaced by a default one, so refresh() can use m_catalog without a check.
PortMapDialog::PortMapDialog(QString settingsDir, std::unique_ptr<PortCatalog> catalog,
                             QWidget *parent)
    : QDialog(parent), m_settingsDir(std::move(settingsDir)),
      m_catalog(catalog ? std::move(catalog) : std::make_unique<PortCatalog>()), m_poll(this)
{
    setWindowTitle(tr("串口映射"));

    auto *devicesBox = new QGroupBox(tr("本机串口设备"), this);
    // The order of these headers has to match the column constants that fillDevices() writes to;
    // the same holds for the mappings table and fillMappings().
    m_devices =
        makeTable({tr("设备"), tr("描述"), tr("制造商"), tr("序列号"), QStringLiteral("VID:PID"),
                   tr("by-id 名称"), tr("状态"), tr("本用户可打开"), tr("延迟定时器")},
                  devicesBox);
    m_devices->setObjectName(QStringLiteral("devices"));
    m_hints = new QLabel(devicesBox);
    m_hints->setObjectName(QStringLiteral("hints"));
    m_hints->setWordWrap(true);
    // Plain text, since the hints contain names reported by the system that must not be read as
    // markup. They are selectable so that the commands in them can be copied.
    m_hints->setTextFormat(Qt::PlainText);
    m_hints->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hints->setVisible(false);
    auto *devicesLayout = new QVBoxLayout(devicesBox);
    devicesLayout->addWidget(m_devices);
    devicesLayout->addWidget(m_hints);

    auto *mappingsBox = new QGroupBox(tr("COM1–COM16 现在打开的设备"), this);
    m_mappings = makeTable({tr("串口"), tr("打开"), tr("链接指向"), tr("到达的设备")}, mappingsBox);
    m_mappings->setObjectName(QStringLiteral("mappings"));
    auto *mappingsLayout = new QVBoxLayout(mappingsBox);
    mappingsLayout->addWidget(m_mappings);

    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("port"));
    // Filled before currentIndexChanged is connected: the first item added changes the current
    // index, and updateButtons() would then use buttons that do not exist yet. The number is kept
    // as item data, where chosenPort() reads it.
    for (int port = PortCatalog::FirstPort; port <= PortCatalog::LastPort; ++port)
        m_port->addItem(QStringLiteral("COM%1").arg(port), port);
    m_assign = new QPushButton(tr("指定"), this);
    m_assign->setObjectName(QStringLiteral("assign"));
    m_assign->setToolTip(tr("让所选串口打开表中选中的设备"));
    m_remove = new QPushButton(tr("删除映射"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setToolTip(tr("删除所选串口的链接，它重新打开 /dev/ttyS 设备"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("关闭"));
    auto *actions = new QHBoxLayout;
    actions->addWidget(new QLabel(tr("串口："), this));
    actions->addWidget(m_port);
    actions->addWidget(m_assign);
    actions->addWidget(m_remove);
    actions->addStretch(1);
    actions->addWidget(buttons);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(devicesBox, 3);
    layout->addWidget(mappingsBox, 4);
    layout->addLayout(actions);
    layout->addWidget(m_status);

    // The Close button has the reject role, so pressing it arrives here as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_assign, &QPushButton::clicked, this, &PortMapDialog::assignSelected);
    connect(m_remove, &QPushButton::clicked, this, &PortMapDialog::removeChosen);
    connect(m_devices, &QTableWidget::itemSelectionChanged, this, &PortMapDialog::updateButtons);
    connect(m_port, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PortMapDialog::updateButtons);
    // Selecting a mapping picks the same port in the combo box, the row serving as the index: the
    // third row selects the third port. An empty selection leaves the choice as it was.
    connect(m_mappings, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem *> selected = m_mappings->selectedItems();
        if (!selected.isEmpty())
            m_port->setCurrentIndex(selected.first()->row());
    });

    // Only prepared here; showEvent() starts it.
    m_poll.setObjectName(QStringLiteral("pollTimer"));
    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &PortMapDialog::refresh);

    resize(1000, 680);
    // Fills the tables before the first show. Nobody can be connected to listsChanged yet, so a
    // user of the signal has to read the first state for itself.
    refresh();
}

PortMapDialog::~PortMapDialog() = default;

// Of everything displayed only the latency hint depends on the period, so the tables and their
// selection are left alone.
void PortMapDialog::setPollingPeriodMs(int ms)
{
    if (ms == m_pollingPeriodMs)
        return;
    m_pollingPeriodMs = ms;
    updateHints();
}

// Runs on every timer tick, so an unchanged pair of lists ends it early and leaves selection and
// scroll position undisturbed. m_listed forces the first pass through even when both lists are
// empty and thus equal to the initial ones. The signal comes last, when tables and lists agree
// again.
void PortMapDialog::refresh()
{
    QList<PortCatalog::Device> devices = m_catalog->devices();
    QList<PortCatalog::Mapping> mappings = m_catalog->mappings(m_settingsDir);
    if (m_listed && devices == m_deviceList && mappings == m_mappingList)
        return;
    m_deviceList = std::move(devices);
    m_mappingList = std::move(mappings);
    m_listed = true;
    rebuild();
    emit listsChanged();
}

// Reads at once, as the lists may be as old as the last hide and the first tick is a whole
// interval away.
void PortMapDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
    m_poll.start();
}

// A hidden dialog stops scanning the devices; the next showEvent() catches up.
void PortMapDialog::hideEvent(QHideEvent *event)
{
    m_poll.stop();
    QDialog::hideEvent(event);
}

void PortMapDialog::rebuild()
{
    // Taken before fillDevices() deletes the items. The selection is restored by device path, not
    // by row, because plugging in another adapter can shift the rows.
    const QString selected = selectedDevice();
    fillDevices();
    for (int row = 0; row < m_devices->rowCount(); ++row) {
        if (m_devices->item(row, PathColumn)->text() == selected) {
            m_devices->selectRow(row);
            break;
        }
    }
    fillMappings();
    updateHints();
    // Called outright, since no selection signal comes when the selected device has vanished, and
    // the chosen port's mapping may have changed without any selection changing.
    updateButtons();
}

void PortMapDialog::fillDevices()
{
    // Keeps itemSelectionChanged from running updateButtons() on a half-filled table; rebuild()
    // brings the buttons up to date afterwards.
    const QSignalBlocker blocker(m_devices);
    m_devices->clearContents();
    m_devices->setRowCount(m_deviceList.size());
    for (int row = 0; row < m_deviceList.size(); ++row) {
        const PortCatalog::Device &d = m_deviceList.at(row);
        setCell(m_devices, row, PathColumn, d.device);
        setCell(m_devices, row, DescriptionColumn, d.description);
        setCell(m_devices, row, ManufacturerColumn, d.manufacturer);
        setCell(m_devices, row, SerialColumn, d.serialNumber);
        setCell(m_devices, row, VidPidColumn, d.vidPid());

        QString byId = d.byId.isEmpty() ? QStringLiteral("—") : QFileInfo(d.byId).fileName();
        if (d.byIdShared)
            byId += tr("（与其他适配器同名）");
        // The cell shows just the file name of the by-id link; the full by-id and by-path paths go
        // into the tooltip, one per line.
        QStringList names;
        if (!d.byId.isEmpty())
            names << d.byId;
        if (!d.byPath.isEmpty())
            names << d.byPath;
        setCell(m_devices, row, ByIdColumn, byId,
                names.isEmpty() ? tr("没有 by-id 和 by-path 名称") : names.join(QLatin1Char('\n')));

        QString use = tr("未知");
        if (d.use == PortCatalog::Use::Free)
            use = tr("空闲");
        else if (d.use == PortCatalog::Use::Busy)
            use = tr("占用");
        setCell(m_devices, row, UseColumn, use);

        setCell(m_devices, row, AccessColumn, accessText(d));

        // The adapter type is tested first: other adapters get a dash whatever their timer value
        // says, while a negative value on an FTDI one means it could not be read.
        if (!d.ftdi)
            setCell(m_devices, row, LatencyColumn, QStringLiteral("—"), tr("不是 FTDI 适配器"));
        else if (d.latencyTimerMs < 0)
            setCell(m_devices, row, LatencyColumn, tr("未知"),
                    tr("读不到 /sys/bus/usb-serial/devices/%1/latency_timer").arg(d.ttyName()));
        else
            setCell(m_devices, row, LatencyColumn, tr("%1 ms").arg(d.latencyTimerMs));
    }
}

void PortMapDialog::fillMappings()
{
    const QSignalBlocker blocker(m_mappings);
    m_mappings->clearContents();
    m_mappings->setRowCount(m_mappingList.size());
    const QDir settings(m_settingsDir);
    for (int row = 0; row < m_mappingList.size(); ++row) {
        const PortCatalog::Mapping &m = m_mappingList.at(row);
        setCell(m_mappings, row, PortColumn, QStringLiteral("COM%1").arg(m.port));
        // Paths inside the settings folder are shown relative to it: with /a/b as the folder,
        // /a/b/c/COM3 appears as c/COM3. A fallback is a system device, so it keeps its full path.
        // The tooltip has the full path either way.
        const QString opens = m.kind == PortCatalog::Mapping::Kind::Fallback
                                  ? m.path
                                  : QDir::cleanPath(settings.relativeFilePath(m.path));
        setCell(m_mappings, row, OpensColumn, opens, m.path);
        switch (m.kind) {
        case PortCatalog::Mapping::Kind::Link:
            setCell(m_mappings, row, TargetColumn, m.linkTarget);
            setCell(m_mappings, row, ReachesColumn, deviceLabel(m.reaches));
            break;
        case PortCatalog::Mapping::Kind::DanglingLink:
            setCell(m_mappings, row, TargetColumn, m.linkTarget);
            setCell(m_mappings, row, ReachesColumn, tr("不存在（适配器没有插上？），打开会失败"));
            break;
        case PortCatalog::Mapping::Kind::NotALink:
            setCell(m_mappings, row, TargetColumn,
                    QFileInfo(m.path).isDir() ? tr("（不是链接，是文件夹）")
                                              : tr("（不是链接，是文件）"));
            setCell(m_mappings, row, ReachesColumn,
                    m.reaches.isEmpty() ? tr("无") : deviceLabel(m.reaches));
            break;
        case PortCatalog::Mapping::Kind::Fallback:
            setCell(m_mappings, row, TargetColumn, QStringLiteral("—"), tr("没有映射"));
            setCell(m_mappings, row, ReachesColumn,
                    m.reaches.isEmpty() ? tr("无此设备") : deviceLabel(m.reaches));
            break;
        }
    }
}

// The three tests are independent, so one device can add up to three lines.
void PortMapDialog::updateHints()
{
    QStringList hints;
    for (const PortCatalog::Device &d : std::as_const(m_deviceList)) {
        // Without a group name there is no command to suggest, and only the table tells of the
        // missing access. Joining the group helps only if the group itself may read and write,
        // hence the two texts.
        if (!d.mayOpen && !d.group.isEmpty()) {
            hints << (d.groupMayOpen
                          ? tr("%1：本用户不能读写，它属于 %2 组。解决：sudo usermod -aG %2 "
                               "$USER，然后重新登录。")
                          : tr("%1：本用户不能读写，它属于 %2 组，而该组也不能读写。解决：先用 "
                               "udev 规则给该组读写权限，再 sudo usermod -aG %2 $USER，然后重新"
                               "登录。"))
                         .arg(d.ttyName(), d.group);
        }
        if (d.byIdShared) {
            hints << tr("%1：与另一个适配器型号和序列号相同，by-id 名称会落在后插上的那个上；"
                        "映射改用 by-path 名称（按 USB 插口），换插口后需重新指定。")
                         .arg(d.ttyName());
        }
        // An FTDI chip can hold a short reply back until its latency timer runs out, which counts
        // when polling is fast. A timer already at 1 ms, an unread one (negative) and a period of
        // 0 or less give no hint.
        if (d.ftdi && d.latencyTimerMs > 1 && m_pollingPeriodMs > 0 &&
            m_pollingPeriodMs < FastPollingMs) {
            hints << tr("%1：FTDI 延迟定时器为 %2 ms，轮询周期 %3 ms 时回复会被推迟。降到 1 ms："
                        "echo 1 | sudo tee /sys/bus/usb-serial/devices/%1/latency_timer"
                        "（重新插拔后恢复），或长期有效的 udev 规则（如 "
                        "/etc/udev/rules.d/99-ftdi-latency.rules）："
                        "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                        "ATTR{latency_timer}=\"1\"")
                         .arg(d.ttyName())
                         .arg(d.latencyTimerMs)
                         .arg(m_pollingPeriodMs);
        }
    }
    m_hints->setText(hints.join(QLatin1Char('\n')));
    m_hints->setVisible(!hints.isEmpty());
}

void PortMapDialog::updateButtons()
{
    m_assign->setEnabled(!selectedDevice().isEmpty());
    const int index = m_port->currentIndex();
    bool linked = false;
    // The combo index is used directly on m_mappingList; the bounds check covers no current item
    // and a list shorter than the combo box.
    if (index >= 0 && index < m_mappingList.size()) {
        const PortCatalog::Mapping::Kind kind = m_mappingList.at(index).kind;
        // Only links can be removed, dangling ones included. A file or folder in the link's place
        // is left to the user, and a fallback has nothing to delete.
        linked = kind == PortCatalog::Mapping::Kind::Link ||
                 kind == PortCatalog::Mapping::Kind::DanglingLink;
    }
    m_remove->setEnabled(linked);
}

void PortMapDialog::assignSelected()
{
    const QString path = selectedDevice();
    for (const PortCatalog::Device &d : std::as_const(m_deviceList)) {
        if (d.device != path)
            continue;
        const PortLinkResult result = PortLinks(m_settingsDir).assign(chosenPort(), d);
        // Before the success text, as showResult() clears the label when the link was made.
        showResult(result);
        if (result.ok()) {
            QString text =
                tr("COM%1 现在打开 %2（%3）。").arg(result.port).arg(result.target, d.device);
            // Says how lasting the chosen name is: a by-path name follows the USB socket, a bare
            // device name may change on replugging, and a by-id name needs no remark. The empty
            // check keeps a missing by-path name from matching an empty stable name.
            if (d.stableName() == d.byPath && !d.byPath.isEmpty())
                text += d.byIdShared ? tr("by-id 名称与另一个适配器相同，所以用 by-path 名称："
                                          "换 USB 插口后需重新指定。")
                                     : tr("它没有 by-id 名称，所以用 by-path 名称：换 USB "
                                          "插口后需重新指定。");
            else if (d.stableName() == d.device)
                text += tr("它没有 by-id 和 by-path 名称，重新插拔后设备名可能改变。");
            m_status->setText(text);
        }
        // Also after a failure, to show the state on disk. refresh() may replace m_deviceList,
        // which this loop is walking and d refers into, so the return has to follow directly.
        refresh();
        return;
    }
}

void PortMapDialog::removeChosen()
{
    const PortLinkResult result = PortLinks(m_settingsDir).remove(chosenPort());
    showResult(result);
    if (result.ok()) {
        // Success without a change means there was no mapping left, for instance because the link
        // went away after the last listing. Port numbers start one above the ttyS numbers: COM3
        // goes back to /dev/ttyS2.
        m_status->setText(result.changed ? tr("已删除 COM%1 的映射，它现在打开 /dev/ttyS%2。")
                                               .arg(result.port)
                                               .arg(result.port - 1)
                                         : tr("COM%1 没有映射，无需删除。").arg(result.port));
    }
    refresh();
}

void PortMapDialog::showResult(const PortLinkResult &result)
{
    // Set on every result, so that the red of an earlier failure does not stay on a later success.
    m_status->setStyleSheet(result.ok() ? QString() : QStringLiteral("color: #b00020;"));
    switch (result.status) {
    case PortLinkResult::Status::Done:
        // The callers write their own success text after this.
        m_status->clear();
        return;
    case PortLinkResult::Status::PortOutOfRange:
        m_status->setText(tr("串口号 %1 超出范围：只能映射 COM%2–COM%3。")
                              .arg(result.port)
                              .arg(PortCatalog::FirstPort)
                              .arg(PortCatalog::LastPort));
        return;
    case PortLinkResult::Status::Occupied: {
        QString what;
        switch (result.occupant) {
        case PortLinkResult::Occupant::Folder:
            what = tr("一个文件夹");
            break;
        case PortLinkResult::Occupant::RegularFile:
            what = tr("一个普通文件");
            break;
        case PortLinkResult::Occupant::CharacterDevice:
            what = tr("一个字符设备");
            break;
        case PortLinkResult::Occupant::BlockDevice:
            what = tr("一个块设备");
            break;
        case PortLinkResult::Occupant::NamedPipe:
            what = tr("一个命名管道");
            break;
        case PortLinkResult::Occupant::Socket:
            what = tr("一个套接字");
            break;
        case PortLinkResult::Occupant::SymbolicLink:
            what = tr("一个符号链接");
            break;
        case PortLinkResult::Occupant::None:
        case PortLinkResult::Occupant::Other:
            what = tr("别的东西");
            break;
        }
        // The obstacle may be at the link's own place or at the folder meant to hold the links.
        // For port 3 a path ending in COM3 is the former; any other file name is the latter.
        const bool folderPlace =
            QFileInfo(result.linkPath).fileName() != QStringLiteral("COM%1").arg(result.port);
        m_status->setText(
            folderPlace
                ? tr("%1 处是%2，不是存放串口映射的文件夹；未作改动。").arg(result.linkPath, what)
                : tr("%1 处是%2，不是链接；未作改动。").arg(result.linkPath, what));
        return;
    }
    case PortLinkResult::Status::Failed:
        m_status->setText(tr("无法修改 %1：%2").arg(result.linkPath, result.reason));
        return;
    }
}

// Gives 0 when the combo box has no current item.
int PortMapDialog::chosenPort() const
{
    return m_port->currentData().toInt();
}

QString PortMapDialog::selectedDevice() const
{
    const QList<QTableWidgetItem *> selected = m_devices->selectedItems();
    if (selected.isEmpty())
        return QString();
    // A selected row yields an item per filled cell, so the path is looked up in its own column
    // rather than taken from the first item.
    const QTableWidgetItem *item = m_devices->item(selected.first()->row(), PathColumn);
    return item ? item->text() : QString();
}

// Only the device side is resolved here, so path has to be canonical already to match. A path that
// matches no listed device is returned as it is.
QString PortMapDialog::deviceLabel(const QString &path) const
{
    for (const PortCatalog::Device &d : m_deviceList) {
        if (canonicalOrSelf(d.device) != path)
            continue;
        const QString what = d.description.isEmpty() ? d.manufacturer : d.description;
        return what.isEmpty() ? d.device : tr("%1（%2）").arg(d.device, what);
    }
    return path;
}

// Follows the same cases as the access hint in updateHints(); a change to one belongs in the other
// as well.
QString PortMapDialog::accessText(const PortCatalog::Device &d) const
{
    if (d.mayOpen)
        return tr("可以");
    if (d.group.isEmpty())
        return tr("不可以");
    if (d.groupMayOpen)
        return tr("不可以：sudo usermod -aG %1 $USER，然后重新登录").arg(d.group);
    return tr("不可以：%1 组也不能读写它，先用 udev 规则给该组读写权限，再 sudo usermod -aG %1 "
              "$USER，然后重新登录")
        .arg(d.group);
}
