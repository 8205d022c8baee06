/*
 * Shows the state of the serial link: counts and response times at the top, the log of
 * transactions below, and alarm events once there are some. Closed transactions and late replies
 * arrive as tracker signals; they go into the log model if the window owns it, and start a timer
 * that redraws the figures while the window is shown. The figures themselves are read from the
 * shared LinkStatistics, which this code reads and resets but does not feed. Visibility and the
 * pause button together decide whether the model is live. The log can be copied as text or saved
 * as CSV.
 */
#include "desktop/diagnosticswindow.h"

#include "desktop/desktopsettings.h"
#include "readings/linkstatistics.h"
#include "readings/transactiontracker.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

using readings::TransactionStatus;

namespace {

// The index into this list is also the index into m_counts, so building and refreshing the labels
// must both walk it in the same order.
constexpr auto &Statuses = readings::AllTransactionStatuses;

// The status's record word, with exceptions of every code as one.
QString countWord(readings::TransactionStatus status)
{
    return status == readings::TransactionStatus::Exception ? QStringLiteral("exception")
                                                            : readings::statusWord(status);
}

// No value gives a dash, so that it cannot be taken for a time of 0.00 ms.
QString millisecondsText(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 2) : QStringLiteral("—");
}

QLabel *valueLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("—"), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for seven digits from the start, so the grid does not shift as the counts grow.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    // Keeps a right-aligned value clear of the caption after it.
    label->setContentsMargins(0, 0, 16, 0);
    return label;
}

} // namespace

// The window makes its own log here and fills it from the tracker.
DiagnosticsWindow::DiagnosticsWindow(readings::TransactionTracker &tracker,
                                     readings::LinkStatistics &statistics,
                                     DesktopSettings &settings, QWidget *parent)
    : DiagnosticsWindow(tracker, statistics, std::make_unique<TransactionLogModel>(), nullptr,
                        settings, parent)
{
}

// The log belongs to the caller, who also appends to it; it must outlive the window, which keeps a
// reference.
DiagnosticsWindow::DiagnosticsWindow(readings::TransactionTracker &tracker,
                                     readings::LinkStatistics &statistics, TransactionLogModel &log,
                                     DesktopSettings &settings, QWidget *parent)
    : DiagnosticsWindow(tracker, statistics, nullptr, &log, settings, parent)
{
}

// Exactly one of own and log is set. m_model is bound through m_ownModel because own has already
// been moved from, so m_ownModel must be declared before m_model in the class. A null own later
// tells the constructor not to feed the log.
DiagnosticsWindow::DiagnosticsWindow(readings::TransactionTracker &tracker,
                                     readings::LinkStatistics &statistics,
                                     std::unique_ptr<TransactionLogModel> own,
                                     TransactionLogModel *log, DesktopSettings &settings,
                                     QWidget *parent)
    : QWidget(parent, Qt::Window), m_ownModel(std::move(own)), m_model(log ? *log : *m_ownModel),
      m_statistics(statistics), m_settings(settings)
{
    setWindowTitle(tr("通信诊断"));

    auto *statisticsBox = new QGroupBox(tr("统计"), this);
    buildStatistics(statisticsBox);

    auto *logBox = new QGroupBox(tr("通信记录"), this);
    m_failuresOnly = new QCheckBox(tr("只显示错误"), logBox);
    m_failuresOnly->setObjectName(QStringLiteral("failuresOnly"));
    m_pause = new QPushButton(tr("暂停"), logBox);
    m_pause->setObjectName(QStringLiteral("pause"));
    m_pause->setCheckable(true);
    auto *copy = new QPushButton(tr("复制"), logBox);
    copy->setObjectName(QStringLiteral("copy"));
    auto *save = new QPushButton(tr("另存为…"), logBox);
    save->setObjectName(QStringLiteral("saveAs"));
    m_logSummary = new QLabel(logBox);
    m_logSummary->setObjectName(QStringLiteral("logSummary"));

    m_view = new QTableView(logBox);
    m_view->setModel(&m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setAlternatingRowColors(true);
    // Fixed row heights and column widths: nothing is measured over all rows.
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    // Each sample stands for the longest usual text of its column, plus 24 pixels for margins.
    const auto width = [this](const QString &sample) {
        return m_view->fontMetrics().horizontalAdvance(sample) + 24;
    };
    m_view->setColumnWidth(TransactionLogModel::TimeColumn,
                           width(QStringLiteral("0000-00-00 00:00:00.000")));
    m_view->setColumnWidth(TransactionLogModel::KindColumn, width(tr("读测量值")));
    m_view->setColumnWidth(TransactionLogModel::RequestColumn,
                           width(QStringLiteral("00 00 00 00 00 00 00 00")));
    m_view->setColumnWidth(TransactionLogModel::ReplyColumn,
                           width(QStringLiteral("00 00 00 00 00 00 00 00 00 00")));
    m_view->setColumnWidth(TransactionLogModel::StatusColumn,
                           width(tr("功能码错") + QStringLiteral(" wrong_function")));
    m_view->horizontalHeader()->setStretchLastSection(true);

    m_copyAction = new QAction(tr("复制"), this);
    // The action is added to the window so that the shortcut works while any child has the focus,
    // and to the view so that it appears in the context menu there.
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_copyAction);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_copyAction);

    auto *tools = new QHBoxLayout;
    tools->addWidget(m_failuresOnly);
    tools->addWidget(m_pause);
    tools->addWidget(copy);
    tools->addWidget(save);
    tools->addStretch(1);
    tools->addWidget(m_logSummary);
    auto *logLayout = new QVBoxLayout(logBox);
    logLayout->addLayout(tools);
    logLayout->addWidget(m_view, 1);

    auto *alarmBox = new QGroupBox(tr("报警事件"), this);
    m_alarmList = new QListWidget(alarmBox);
    m_alarmList->setObjectName(QStringLiteral("alarmEvents"));
    m_alarmList->setMaximumHeight(m_alarmList->fontMetrics().height() * 6);
    (new QVBoxLayout(alarmBox))->addWidget(m_alarmList);
    // Only where alarms are set: otherwise the window stays as it was.
    alarmBox->hide();
    m_alarmBox = alarmBox;

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(statisticsBox);
    layout->addWidget(logBox, 1);
    layout->addWidget(alarmBox);

    // The owner counts late replies; the log shows each as a row of its own.
    // A log given by the owner is fed by the owner.
    const bool feed = m_ownModel != nullptr;
    // With this as context object the connection ends with the window, though the tracker may live
    // on. An owned log is fed even while the window is hidden or paused; only the redraw depends
    // on m_shown.
    connect(&tracker, &readings::TransactionTracker::transactionClosed, this,
            [this, feed](const readings::Transaction &transaction) {
                if (feed)
                    m_model.append(transaction);
                // A running timer is left alone. Restarting it at each transaction would put the
                // refresh off for as long as traffic keeps coming; this way a burst leads to one
                // refresh per interval.
                if (m_shown && !m_refreshTimer.isActive())
                    m_refreshTimer.start();
            });
    // A late reply is handled like a closed transaction, but comes by its own signal, so it needs
    // its own connection.
    connect(&tracker, &readings::TransactionTracker::lateReplyReceived, this,
            [this, feed](const readings::Transaction &transaction) {
                if (feed)
                    m_model.append(transaction);
                if (m_shown && !m_refreshTimer.isActive())
                    m_refreshTimer.start();
            });
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(TransactionLogModel::PublishIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        refreshStatistics();
        updateLogSummary();
    });

    // The view follows new rows while it is scrolled to the end.
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // This must be read before the rows go in. Afterwards the maximum has grown, and a view
        // that stood at the end would look scrolled up.
        const QScrollBar *bar = m_view->verticalScrollBar();
        m_followTail = bar->value() == bar->maximum();
    });
    // Scrolling waits for published, when the rows are in the model; the flag was taken just
    // before they were inserted. A user who has scrolled back to read keeps the position.
    connect(&m_model, &TransactionLogModel::published, this, [this] {
        if (m_followTail)
            m_view->scrollToBottom();
        updateLogSummary();
    });
    // The filter changes which rows exist, so the old scroll position means nothing and the view
    // goes to the newest row.
    connect(m_failuresOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_model.setFailuresOnly(on);
        m_view->scrollToBottom();
        updateLogSummary();
    });
    // The button's state is not stored separately: updateLive() and updateLogSummary() both ask
    // the button.
    connect(m_pause, &QPushButton::toggled, this, [this] {
        updateLive();
        updateLogSummary();
    });
    connect(copy, &QPushButton::clicked, this, &DiagnosticsWindow::copySelection);
    connect(m_copyAction, &QAction::triggered, this, &DiagnosticsWindow::copySelection);
    connect(save, &QPushButton::clicked, this, &DiagnosticsWindow::chooseCsvFile);

    // Nothing stored, or a blob that restoreGeometry() rejects, gives the default size.
    const QByteArray geometry = m_settings.windowGeometry(QString::fromLatin1(GeometryName));
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(980, 640);
    // The labels start as dashes; this fills them before the window is first shown.
    refreshStatistics();
    updateLogSummary();
}

DiagnosticsWindow::~DiagnosticsWindow()
{
    // The view goes with the widget's children, after the model member.
    m_view->setModel(nullptr);
}

// Creates the labels that refreshStatistics() writes to, so it must run before the first refresh.
// The status counts fill the left of the grid, the totals a pair of columns to their right, and
// the response times a row below both.
void DiagnosticsWindow::buildStatistics(QWidget *box)
{
    auto *grid = new QGridLayout(box);
    constexpr int PerRow = 3;
    for (std::size_t i = 0; i < std::size(Statuses); ++i) {
        const readings::TransactionStatus status = Statuses[i];
        // Each status takes two columns, caption and value. With three to a row, i = 4 gives row 1
        // and column 2, its value in column 3.
        const int row = int(i) / PerRow;
        const int column = int(i) % PerRow * 2;
        auto *name = new QLabel(
            tr("%1 %2：").arg(TransactionLogModel::statusLabel(status), countWord(status)), box);
        grid->addWidget(name, row, column);
        m_counts[i] = valueLabel(QStringLiteral("count_") + countWord(status), box);
        grid->addWidget(m_counts[i], row, column + 1);
    }

    // The first column after the three pairs, 6; the values beside these captions go into column
    // 7.
    const int side = PerRow * 2;
    grid->addWidget(new QLabel(tr("总数："), box), 0, side);
    m_total = valueLabel(QStringLiteral("total"), box);
    grid->addWidget(m_total, 0, side + 1);
    grid->addWidget(new QLabel(tr("失败率 (%)："), box), 1, side);
    m_loss = valueLabel(QStringLiteral("lossPercent"), box);
    grid->addWidget(m_loss, 1, side + 1);
    grid->addWidget(new QLabel(tr("最近正常："), box), 2, side);
    m_lastOk = valueLabel(QStringLiteral("lastOk"), box);
    grid->addWidget(m_lastOk, 2, side + 1);
    auto *lateCaption = new QLabel(tr("迟到应答："), box);
    lateCaption->setToolTip(tr("超时判为无应答之后才到的应答，不计入响应时间"));
    grid->addWidget(lateCaption, 3, side);
    m_late = valueLabel(QStringLiteral("lateReplies"), box);
    grid->addWidget(m_late, 3, side + 1);

    // The number of status rows, rounded up, but at least 4 because the captions on the right fill
    // rows 0 to 3. Seven statuses would need 3 rows and still give 4; thirteen would give 5.
    const int timesRow = std::max((int(std::size(Statuses)) + PerRow - 1) / PerRow, 4);
    auto *times = new QHBoxLayout;
    auto *timesCaption = new QLabel(tr("响应时间 (ms)："), box);
    timesCaption->setToolTip(tr("只计正常应答"));
    times->addWidget(timesCaption);
    const auto addTime = [&](const QString &caption, const QString &name) {
        times->addWidget(new QLabel(caption, box));
        QLabel *value = valueLabel(name, box);
        times->addWidget(value);
        times->addSpacing(12);
        return value;
    };
    m_minMs = addTime(tr("最短"), QStringLiteral("minMs"));
    m_medianMs = addTime(tr("中位数"), QStringLiteral("medianMs"));
    m_p95Ms = addTime(tr("P95"), QStringLiteral("p95Ms"));
    m_maxMs = addTime(tr("最长"), QStringLiteral("maxMs"));
    times->addStretch(1);
    auto *reset = new QPushButton(tr("重置统计"), box);
    reset->setObjectName(QStringLiteral("resetStatistics"));
    times->addWidget(reset);
    grid->addLayout(times, timesRow, 0, 1, side + 2);
    // The empty column after the last value takes the spare width, so captions and values stay
    // together when the window is widened.
    grid->setColumnStretch(side + 2, 1);

    // Refreshed at once, since no transaction may come to start the timer. The log keeps its rows.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_statistics.reset();
        refreshStatistics();
    });
}

void DiagnosticsWindow::addAlarmEvent(const QString &text)
{
    // Events are few; the oldest go past a bound all the same.
    constexpr int MaxAlarmRows = 1000;
    // takeItem() only takes the item out of the list and leaves it to the caller, hence the
    // delete. At 1000 rows the first goes before the new one is added, so the count stays at 1000.
    if (m_alarmList->count() >= MaxAlarmRows)
        delete m_alarmList->takeItem(0);
    m_alarmList->addItem(text);
    m_alarmList->scrollToBottom();
    // The box is hidden by the constructor and comes into view with the first event.
    m_alarmBox->show();
}

// Reads every figure anew instead of adding up changes, so it may be called at any time and makes
// up for refreshes missed while the window was hidden.
void DiagnosticsWindow::refreshStatistics()
{
    for (std::size_t i = 0; i < std::size(Statuses); ++i)
        m_counts[i]->setText(QString::number(m_statistics.count(Statuses[i])));
    m_total->setText(QString::number(m_statistics.total()));
    m_late->setText(QString::number(m_statistics.lateReplies()));
    // Without a percentage a dash is shown, since 0.00 would claim that nothing failed.
    const std::optional<double> loss = m_statistics.lossPercent();
    m_loss->setText(loss ? QString::number(*loss, 'f', 2) : QStringLiteral("—"));
    m_minMs->setText(millisecondsText(m_statistics.minResponseMs()));
    m_medianMs->setText(millisecondsText(m_statistics.medianResponseMs()));
    m_p95Ms->setText(millisecondsText(m_statistics.p95ResponseMs()));
    m_maxMs->setText(millisecondsText(m_statistics.maxResponseMs()));
    const QDateTime lastOk = m_statistics.lastOk();
    m_lastOk->setText(lastOk.isValid()
                          ? lastOk.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                          : QStringLiteral("—"));
}

// The single place where the two conditions meet. It must be called after either of them changes,
// or a paused log would go live again when the window is hidden and shown.
void DiagnosticsWindow::updateLive()
{
    m_model.setLive(m_shown && !m_pause->isChecked());
}

// Builds the line beside the buttons from the parts that apply. With the filter on, rowCount() is
// the number of failures, because the model then holds no other rows; the total therefore comes
// from publishedCount(). The waiting rows are named only while paused.
void DiagnosticsWindow::updateLogSummary()
{
    QStringList parts;
    parts << tr("共 %1 条").arg(m_model.publishedCount());
    if (m_model.failuresOnly())
        parts << tr("错误 %1 条").arg(m_model.rowCount());
    parts << tr("已丢弃 %1 条").arg(m_model.droppedCount());
    if (m_pause->isChecked())
        parts << tr("已暂停，%1 条待显示").arg(m_model.pendingCount());
    m_logSummary->setText(parts.join(tr("，")));
    m_logSummary->setToolTip(tr("只保留最近 %1 条，更早的丢弃并计数").arg(m_model.capacity()));
}

// Serves both the button and the shortcut.
void DiagnosticsWindow::copySelection()
{
    QList<int> rows;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    // With nothing selected the clipboard keeps what it had.
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_model.rowsText(rows));
}

// Suggests the folder of the last record, or the home folder if there is none, but does not store
// the one chosen here. The time in the name, as in th5061e-log-20300102-030405.csv, keeps exports
// from different seconds apart.
void DiagnosticsWindow::chooseCsvFile()
{
    QString folder = m_settings.lastRecordFolder();
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name =
        QStringLiteral("th5061e-log-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QFileDialog::getSaveFileName(
        this, tr("另存为"), QDir(folder).filePath(name), tr("CSV 文件 (*.csv);;所有文件 (*)"));
    // The path is empty when the dialog was cancelled.
    if (!path.isEmpty())
        saveCsv(path);
}

// QSaveFile writes to a temporary file and puts it in place of the target at commit(), so a failed
// export does not leave half a CSV or spoil an older one. True is returned only after the commit;
// every failure has been shown to the user by then.
bool DiagnosticsWindow::saveCsv(const QString &path)
{
    QSaveFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::WriteOnly)) {
        showFailure(tr("无法保存 %1：%2").arg(shown, file.errorString()));
        return false;
    }
    if (!m_model.writeCsv(file)) {
        // Taken before cancelWriting(), so the message gives the error of the failed write.
        const QString reason = file.errorString();
        // The temporary file goes with the QSaveFile; the target stays as it was.
        file.cancelWriting();
        showFailure(tr("无法保存 %1：%2").arg(shown, reason));
        return false;
    }
    // Data still in the buffer is written here and the file renamed, so this step can fail after
    // all writes seemed to succeed.
    if (!file.commit()) {
        showFailure(tr("无法保存 %1：%2").arg(shown, file.errorString()));
        return false;
    }
    return true;
}

// Shows one message at a time: an earlier one is closed first. The box deletes itself on closing,
// so the test of m_messageBox relies on that pointer becoming null with it. open() returns at
// once, and the link goes on being served while the message stands.
void DiagnosticsWindow::showFailure(const QString &text)
{
    if (m_messageBox)
        m_messageBox->close();
    auto *box = new QMessageBox(QMessageBox::Warning, tr("通信诊断"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("saveFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    m_messageBox = box;
}

// m_shown has to be set before updateLive(), which reads it. The figures were not redrawn while
// the window was hidden, so they are brought up to date here without waiting for the next
// transaction.
void DiagnosticsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_shown = true;
    refreshStatistics();
    updateLive();
    updateLogSummary();
    // A view that was following the log goes to the newest row; one scrolled back stays where it
    // was.
    if (m_followTail)
        m_view->scrollToBottom();
}

// Stops the redraws and the live log; the next showEvent() starts them again. A pending refresh
// can be dropped, as showing the window refreshes anyway.
void DiagnosticsWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    m_refreshTimer.stop();
    updateLive();
    // Saved at each hiding, not in the destructor, so the position is kept even if the program
    // does not end normally.
    m_settings.setWindowGeometry(QString::fromLatin1(GeometryName), saveGeometry());
}
