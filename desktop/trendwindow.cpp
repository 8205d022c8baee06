/*
 * Draws temperature, humidity and chosen derived curves over time, either live or from opened
 * record files, with a cursor, two markers, limit and alarm lines and shaded alarm spans. A live
 * reading goes through liveAdded(), which reports the change to the decimated columns and arms a
 * timer; refresh() then moves the time axis if the view is following, and syncGraphs() fills the
 * graphs. Record files are read in short steps from a zero-interval timer, and the finished set
 * replaces the live series as the one shown while live collecting goes on. The time axis range is
 * shared state: setTimeRange() flags changes made by code, so that a drag or zoom by the user can
 * be told apart and pauses the view. The plot has to be built before any of this runs, as nearly
 * everything here reaches into its axes, graphs and items.
 */
#include "desktop/trendwindow.h"

#include "desktop/desktopsettings.h"
#include "readings/recordloader.h"
#include "readings/regularfile.h"

#include <qcustomplot.h>

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QColor TemperatureColour(214, 39, 40);
const QColor HumidityColour(31, 119, 180);
// Alarm thresholds solid, the display limits dashed; alarm spans a light shade of it.
const QColor AlarmColour(200, 0, 0);
// Each span is a plot item that is laid out at every replot, so their number is bounded;
// addAlarmEvent() drops the oldest before it adds one past this.
constexpr std::size_t MaxAlarmSpans = 500;
// The colours of further curves, in the table's order after the first two.
const QColor FurtherColours[] = {QColor(44, 160, 44), QColor(148, 103, 189), QColor(140, 86, 75),
                                 QColor(227, 119, 194)};

// The colour of a curve by its place in the quantity table. Further colours repeat after four:
// curve 2 takes the first of them, curve 5 the last and curve 6 the first again, (6 - 2) % 4 being
// 0.
QColor colourOf(std::size_t c)
{
    if (c < 2)
        return c == 0 ? TemperatureColour : HumidityColour;
    return FurtherColours[(c - 2) % std::size(FurtherColours)];
}

// QCustomPlot's own top layer, empty otherwise.
const QString CursorLayer = QStringLiteral("overlay");

// The time axis stays within years 1 to 9999 and between a second and a
// century wide, so every key converts to milliseconds and a date.
constexpr qint64 EarliestMs = -62135596800000;
constexpr qint64 LatestMs = 253402300799999;
constexpr double NarrowestS = 1.0;
// Years of 366 days, 3,162,240,000 s in all, so a century fits whatever its leap years.
constexpr double WidestS = 100.0 * 366 * 86400;

// Records are read for about this long per turn of the event loop.
constexpr qint64 StepBudgetMs = 40;
// The progress dialog counts in int, so bytes are scaled to this many steps rather than passed on
// as they are.
constexpr int ProgressSteps = 1000;

// Width of a span in milliseconds. 0 stands for "全部", which has no width of its own;
// followNewest() then starts at the first reading.
qint64 spanMs(TrendWindow::Span span)
{
    switch (span) {
    case TrendWindow::Span::OneMinute:
        return 60'000;
    case TrendWindow::Span::TenMinutes:
        return 600'000;
    case TrendWindow::Span::OneHour:
        return 3'600'000;
    case TrendWindow::Span::OneDay:
        return 86'400'000;
    case TrendWindow::Span::All:
        break;
    }
    return 0;
}

// Keys are seconds since the epoch, as QCPAxisTickerDateTime has them.
double keyOf(qint64 ms)
{
    return double(ms) / 1000.0;
}

// Back from an axis key to milliseconds, rounded down, or up when asked. A visible range converted
// with its lower end down and its upper end up covers all it shows: a key of 1.0005 gives 1000 or
// 1001.
qint64 msOf(double key, bool up = false)
{
    const double ms = up ? std::ceil(key * 1000.0) : std::floor(key * 1000.0);
    // Both tests are negated so that NaN, which fails every comparison, ends at EarliestMs. The
    // cast below is undefined for NaN and for values that do not fit, so both have to be caught
    // before it.
    if (!(ms > double(EarliestMs)))
        return EarliestMs;
    if (!(ms < double(LatestMs)))
        return LatestMs;
    return qint64(ms);
}

// In local time, like the axis ticker, so the readouts agree with the tick labels.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// NaN is how a series holds a missing value; it shows as a dash without a unit.
QString valueText(float v, const QString &unit)
{
    return std::isnan(v) ? QStringLiteral("—") : QString::number(double(v), 'f', 2) + ' ' + unit;
}

// b minus a with its sign written out: 20.5 and 22.0 give "+1.50" and the unit. One missing value
// is enough to make the difference a dash.
QString deltaText(float a, float b, const QString &unit)
{
    if (std::isnan(a) || std::isnan(b))
        return QStringLiteral("—");
    return QString::asprintf("%+.2f ", double(b) - double(a)) + unit;
}

// What a path that is no regular file is, for the status line; empty for a
// regular or missing file.
QString kindName(regularfile::Kind kind)
{
    // No default branch, so a compiler can warn about a kind added later. finishLoading() lists a
    // path bare when the name is empty and adds the kind to it otherwise.
    switch (kind) {
    case regularfile::Kind::Missing:
    case regularfile::Kind::Regular:
        return QString();
    case regularfile::Kind::Directory:
        return TrendWindow::tr("文件夹");
    case regularfile::Kind::Fifo:
        return TrendWindow::tr("命名管道");
    case regularfile::Kind::CharacterDevice:
    case regularfile::Kind::BlockDevice:
        return TrendWindow::tr("设备");
    case regularfile::Kind::Socket:
        return TrendWindow::tr("套接字");
    case regularfile::Kind::Other:
        break;
    }
    return TrendWindow::tr("特殊文件");
}

} // namespace

// With a series of its own no listener is set: addReading() hands the result of add() to
// liveAdded() itself.
TrendWindow::TrendWindow(DesktopSettings &settings, QWidget *parent)
    : TrendWindow(settings, std::make_unique<readings::LiveTrendSeries>(), nullptr, parent)
{
}

// Shows a series owned elsewhere, which must outlive the window: the destructor still calls it.
// The listener is set after the delegated constructor has returned, because liveAdded() needs the
// finished plot.
TrendWindow::TrendWindow(DesktopSettings &settings, readings::LiveTrendSeries &live,
                         QWidget *parent)
    : TrendWindow(settings, nullptr, &live, parent)
{
    m_liveSource.setListener(
        [this](const readings::LiveTrendSeries::Added &added) { liveAdded(added); });
}

// Exactly one of own and live is non-null. m_liveSource may be bound through m_ownLive, so
// m_ownLive has to be declared before it in the class; members are initialised in that order, not
// in the order written here.
TrendWindow::TrendWindow(DesktopSettings &settings, std::unique_ptr<readings::LiveTrendSeries> own,
                         readings::LiveTrendSeries *live, QWidget *parent)
    : QWidget(parent, Qt::Window), m_settings(settings), m_ownLive(std::move(own)),
      m_liveSource(live ? *live : *m_ownLive)
{
    setWindowTitle(tr("趋势图"));
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("时间跨度："), this));
    m_spanBox = new QComboBox(this);
    // The order must match the values of Span, as the index is cast to Span and back without a
    // lookup.
    m_spanBox->addItems({tr("1 分钟"), tr("10 分钟"), tr("1 小时"), tr("24 小时"), tr("全部")});
    // Set before the signal is connected further down, so this does not run setSpan() on a
    // half-built window.
    m_spanBox->setCurrentIndex(int(m_span));
    bar->addWidget(m_spanBox);
    m_pause = new QPushButton(tr("暂停"), this);
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("视图停止跟随最新读数；读数照常收集"));
    bar->addWidget(m_pause);
    m_liveButton = new QPushButton(tr("返回实时"), this);
    m_liveButton->hide();
    bar->addWidget(m_liveButton);
    auto *open = new QPushButton(tr("打开记录…"), this);
    bar->addWidget(open);
    auto *clearMarks = new QPushButton(tr("清除标记"), this);
    bar->addWidget(clearMarks);
    auto *exportButton = new QPushButton(tr("导出图片"), this);
    auto *exportMenu = new QMenu(exportButton);
    exportMenu->addAction(tr("按窗口大小…"), this, [this] { chooseExport(false); });
    exportMenu->addAction(tr("指定大小…"), this, [this] { chooseExport(true); });
    exportButton->setMenu(exportMenu);
    bar->addWidget(exportButton);
    // The derived curves, hidden until chosen, so the plot reads as before.
    auto *curvesButton = new QPushButton(tr("曲线"), this);
    auto *curvesMenu = new QMenu(curvesButton);
    for (const readings::QuantityRow &row : readings::Quantities) {
        // Quantities without a derive entry get no action here; showCurve() therefore allows for a
        // null action.
        if (!row.derive)
            continue;
        QAction *action = curvesMenu->addAction(readings::quantityLabel(row.id, true));
        action->setCheckable(true);
        const readings::Quantity q = row.id;
        connect(action, &QAction::toggled, this, [this, q](bool on) { showCurve(q, on); });
        m_curveActions[std::size_t(row.id)] = action;
    }
    curvesButton->setMenu(curvesMenu);
    bar->addWidget(curvesButton);
    auto *copy = new QPushButton(tr("复制"), this);
    copy->setToolTip(tr("把图片复制到剪贴板"));
    bar->addWidget(copy);
    bar->addStretch();
    layout->addLayout(bar);

    m_plot = new QCustomPlot(this);
    layout->addWidget(m_plot, 1);
    m_readout = new QLabel(this);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_readout);
    m_markerReadout = new QLabel(this);
    m_markerReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_markerReadout);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    // Has to come before the connections and the first followNewest(), which use the axes and
    // items it creates.
    buildPlot();

    connect(m_spanBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { setSpan(Span(index)); });
    connect(m_pause, &QPushButton::toggled, this, &TrendWindow::setPaused);
    connect(m_liveButton, &QPushButton::clicked, this, &TrendWindow::showLive);
    connect(open, &QPushButton::clicked, this, &TrendWindow::chooseRecords);
    connect(clearMarks, &QPushButton::clicked, this, &TrendWindow::clearMarkers);
    connect(copy, &QPushButton::clicked, this, &TrendWindow::copyImage);

    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TrendWindow::refresh);
    // An interval of 0 fires once per turn of the event loop, so input and painting get their turn
    // between two loading steps.
    m_loadTimer.setInterval(0);
    connect(&m_loadTimer, &QTimer::timeout, this, &TrendWindow::loadStep);

    const QByteArray geometry = m_settings.windowGeometry(QString::fromLatin1(GeometryName));
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(960, 600);
    // Gives the time axis a range around the present even without readings; the readout below
    // takes its centre as the first cursor position.
    followNewest();
    updateReadout(m_plot->xAxis->range().center());
    updateMarkers();
}

// The listener holds a plain pointer to this window, so a series that lives on must let go of it
// first. The window's own series has none and is destroyed with it.
TrendWindow::~TrendWindow()
{
    if (!m_ownLive)
        m_liveSource.setListener(nullptr);
    cancelLoading();
}

// False as well for a curve whose graph does not exist.
bool TrendWindow::curveShown(std::size_t c) const
{
    return m_curves[c] && m_curves[c]->visible();
}

// Shows or hides a curve and keeps its menu action in step. Called from code with the action in
// the other state, it just flips the action; the toggled signal calls it again, now with both
// agreeing, and that second call does the work once.
void TrendWindow::showCurve(readings::Quantity q, bool shown)
{
    const std::size_t c = std::size_t(q);
    if (QAction *action = m_curveActions[c]; action && action->isChecked() != shown) {
        action->setChecked(shown); // comes back here through toggled
        return;
    }
    m_curves[c]->setVisible(shown);
    m_lonePoints[c]->setVisible(shown);
    if (shown)
        m_curves[c]->addToLegend();
    else
        m_curves[c]->removeFromLegend();
    // An axis of its own is shown with the curves on it.
    QCPAxis *axis = m_curves[c]->valueAxis();
    // The left and right axes stay visible whatever is hidden. An added axis goes away with the
    // last visible curve on it and so gives its room back to the plot.
    if (axis != m_plot->yAxis && axis != m_plot->yAxis2) {
        bool any = false;
        for (std::size_t k = 0; k < m_curves.size(); ++k)
            any = any || (m_curves[k]->valueAxis() == axis && m_curves[k]->visible());
        axis->setVisible(any);
    }
    // Decimated again from scratch: a curve just shown has no columns yet.
    m_columns.reset();
    // syncGraphs() compares series, version and grid with m_drawn, but not which curves are
    // visible. Without this reset it would take the plot for up to date, and a curve just shown
    // would stay empty.
    m_drawn = Drawn();
    refresh();
    // The readout lists the values of visible derived curves, so it has to be written again; the
    // cursor goes to the middle of the view.
    updateReadout(m_plot->xAxis->range().center());
}

// Creates the axes, graphs and items once. The plot owns them all, and the pointers kept in the
// members are borrowed from it.
void TrendWindow::buildPlot()
{
    m_plot->setMinimumSize(320, 200);
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeSpec(Qt::LocalTime);
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    m_plot->xAxis->setTicker(ticker);
    m_plot->xAxis->setLabel(tr("时间"));
    m_plot->yAxis->setLabel(tr("温度 (°C)"));
    m_plot->yAxis2->setVisible(true);
    m_plot->yAxis2->setTickLabels(true);
    m_plot->yAxis2->setLabel(tr("湿度 (%RH)"));
    // Starting ranges for an empty plot; syncGraphs() replaces them once an axis has a value in
    // view.
    m_plot->yAxis->setRange(0, 40);
    m_plot->yAxis2->setRange(0, 100);

    // Quantities of one unit share an axis: the first unit's is the left,
    // the second's the right, further ones get axes of their own on the right.
    std::vector<std::pair<QString, QCPAxis *>> axes;
    for (std::size_t c = 0; c < m_curves.size(); ++c) {
        // Curves are numbered by their row in the quantity table, while showCurve() numbers them
        // by the value of the enum. The two must agree, so rows have to stand in enum order.
        const readings::Quantity q = readings::Quantities[c].id;
        const QString unit = readings::quantityUnit(q);
        QCPAxis *axis = nullptr;
        for (const auto &[u, a] : axes) {
            if (u == unit)
                axis = a;
        }
        if (!axis) {
            // The choice goes by how many units have been met so far: none takes the left axis,
            // one the right, and from the third unit on each gets a new axis further right.
            axis = axes.empty()       ? m_plot->yAxis
                   : axes.size() == 1 ? m_plot->yAxis2
                                      : m_plot->axisRect()->addAxis(QCPAxis::atRight);
            // Tested before this unit is entered in axes, so more than one means the axis was
            // added just above. It stays hidden until showCurve() shows a curve on it.
            if (axes.size() > 1) {
                axis->setLabel(readings::quantityLabel(q, true));
                axis->setVisible(false);
            }
            axes.emplace_back(unit, axis);
            // An axis takes the colour of its unit's first curve.
            axis->setLabelColor(colourOf(c));
            axis->setTickLabelColor(colourOf(c));
        }
        const QColor colour = colourOf(c);
        m_curves[c] = m_plot->addGraph(m_plot->xAxis, axis);
        m_curves[c]->setName(c == 0   ? tr("温度")
                             : c == 1 ? tr("湿度")
                                      : readings::quantityLabel(q));
        // Lines wider than a pixel take many times longer to draw.
        m_curves[c]->setPen(QPen(colour, 1));
        m_curves[c]->setLineStyle(QCPGraph::lsLine);
        // The data given is already at most a few points a pixel column.
        m_curves[c]->setAdaptiveSampling(false);
        // A reading between two gaps has no line: a dot shows it.
        m_lonePoints[c] = m_plot->addGraph(m_plot->xAxis, axis);
        m_lonePoints[c]->setLineStyle(QCPGraph::lsNone);
        m_lonePoints[c]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, 5));
        m_lonePoints[c]->setAdaptiveSampling(false);
        // The dots belong to the curve of the same colour, which already has its entry in the
        // legend.
        m_lonePoints[c]->removeFromLegend();
        // Derived curves wait to be chosen, out of the legend too.
        if (readings::Quantities[c].derive) {
            m_curves[c]->setVisible(false);
            m_lonePoints[c]->setVisible(false);
            m_curves[c]->removeFromLegend();
        }
    }
    // The same order as the argument of setLimits(): two temperature limits first, then two
    // humidity limits.
    for (std::size_t i = 0; i < m_limitLines.size(); ++i) {
        const bool humidity = i >= 2;
        auto *line = new QCPItemStraightLine(m_plot);
        // A straight line runs through both points without end, so both must be measured on the
        // same pair of axes.
        for (QCPItemPosition *p : {line->point1, line->point2})
            p->setAxes(m_plot->xAxis, humidity ? m_plot->yAxis2 : m_plot->yAxis);
        line->setPen(QPen(humidity ? HumidityColour : TemperatureColour, 1, Qt::DashLine));
        line->setSelectable(false);
        line->setVisible(false);
        m_limitLines[i] = line;
    }

    // Cursor and markers on the top layer. While one shows, the layer has a
    // buffer of its own and is redrawn without the curves; while none does, it
    // shares the curves' buffer, so a refresh fills and blends one buffer, not two.
    m_plot->layer(CursorLayer)->setMode(QCPLayer::lmLogical);
    m_cursor = new QCPItemStraightLine(m_plot);
    m_cursor->setLayer(CursorLayer);
    m_cursor->setPen(QPen(QColor(110, 110, 110), 1, Qt::DotLine));
    m_cursor->setSelectable(false);
    m_cursor->setVisible(false);
    for (std::size_t k = 0; k < 2; ++k) {
        m_markerLines[k] = new QCPItemStraightLine(m_plot);
        m_markerLines[k]->setLayer(CursorLayer);
        m_markerLines[k]->setPen(QPen(QColor(40, 40, 40), 1, Qt::DashDotLine));
        m_markerLines[k]->setSelectable(false);
        m_markerLabels[k] = new QCPItemText(m_plot);
        m_markerLabels[k]->setLayer(CursorLayer);
        m_markerLabels[k]->setText(k == 0 ? QStringLiteral("A") : QStringLiteral("B"));
        m_markerLabels[k]->setSelectable(false);
        m_markerLabels[k]->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_markerLabels[k]->position->setAxes(m_plot->xAxis, m_plot->yAxis);
        m_markerLabels[k]->position->setAxisRect(m_plot->axisRect());
        // Across, the label follows its time; down, it is placed as a share of the plot's height,
        // with 0 at the top. It so stays at the upper edge however the value axis is rescaled.
        m_markerLabels[k]->position->setTypeX(QCPItemPosition::ptPlotCoords);
        m_markerLabels[k]->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        m_markerLabels[k]->setClipToAxisRect(true);
    }

    m_plot->legend->setVisible(true);
    // Inset element 0 is the legend, which QCustomPlot puts there itself.
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal);
    // With no vertical axis given, the user moves and zooms time alone; the value axes are scaled
    // by syncGraphs().
    m_plot->axisRect()->setRangeDragAxes(m_plot->xAxis, nullptr);
    m_plot->axisRect()->setRangeZoomAxes(m_plot->xAxis, nullptr);
    m_plot->setNoAntialiasingOnDrag(true);

    connect(m_plot->xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) { timeRangeChanged(range.lower, range.upper); });
    // Pan, zoom and resize all come here before they are drawn.
    connect(m_plot, &QCustomPlot::beforeReplot, this, [this] {
        // Started before syncGraphs(), so the measured time holds the decimation as well as the
        // drawing, and refreshIntervalMs() budgets for both.
        m_replotClock.start();
        syncGraphs();
    });
    connect(m_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        updateReadout(m_plot->xAxis->pixelToCoord(event->position().x()));
    });
    connect(m_plot, &QCustomPlot::afterReplot, this, [this] {
        // From here on the cursor layer can be redrawn by itself; see replotCursorLayer().
        m_plotDrawn = true;
        const double ms = double(m_replotClock.nsecsElapsed()) / 1e6;
        // A running average, so one slow redraw does not stretch the refresh interval at once:
        // after 10 ms, a redraw of 20 ms makes it 12 ms. The first one is taken as it is.
        m_replotMs = m_replotMs > 0 ? 0.8 * m_replotMs + 0.2 * ms : ms;
    });
    connect(m_plot, &QCustomPlot::mousePress, this, &TrendWindow::plotPressed);
    connect(m_plot, &QCustomPlot::mouseRelease, this, &TrendWindow::plotReleased);
}

// The pause button itself holds the paused state; there is no second flag to keep in step. Records
// do not grow, so they are not followed.
bool TrendWindow::isFollowing() const
{
    return !m_showingRecords && !m_pause->isChecked();
}

QString TrendWindow::readoutText() const
{
    return m_readout->text() + '\n' + m_markerReadout->text();
}

QString TrendWindow::statusText() const
{
    return m_status->text();
}

void TrendWindow::addReading(const readings::Reading &reading)
{
    liveAdded(m_liveSource.add(reading));
}

// Takes in a change of the live series, whoever added the reading. The decimated columns hear of
// it even while records are shown, so they are right when the live view returns; just the redraw
// is left out.
void TrendWindow::liveAdded(const readings::LiveTrendSeries::Added &added)
{
    if (!added.added)
        return;
    const readings::TrendSeries &live = m_liveSource.series();
    seriesChanged(live, added.timeMs);
    // An alarm still open is shaded up to the newest reading; the second coordinate, 1, is the
    // bottom edge of the plot.
    if (m_openSpan)
        m_openSpan->bottomRight->setCoords(added.timeMs / 1000.0, 1);
    // Trimming takes readings away elsewhere in the series, so marking the column of the new
    // reading is not enough.
    if (added.trimmed)
        seriesChanged(live, readings::TrendColumns::AllChanged);
    if (!m_showingRecords)
        scheduleRefresh();
}

void TrendWindow::markBreak()
{
    m_liveSource.markBreak();
}

// Rebuilds the alarm spans from past events, given oldest first, for a window that was not there
// when they happened.
void TrendWindow::replayAlarmEvents(const std::deque<AlarmEvent> &events)
{
    for (const AlarmEvent &event : events)
        addAlarmEvent(event);
    // The readings after the last raise stretched the open span to the newest.
    const readings::TrendSeries &live = m_liveSource.series();
    // Stretches the span forward but does not pull it back: an alarm raised after the last reading
    // keeps its end.
    if (m_openSpan && !live.isEmpty() &&
        live.lastTime() / 1000.0 > m_openSpan->bottomRight->coords().x())
        m_openSpan->bottomRight->setCoords(live.lastTime() / 1000.0, 1);
}

// Takes the limits in hundredths, two for temperature and then two for humidity. An absent or
// non-finite limit hides its line.
void TrendWindow::setLimits(const std::array<std::optional<double>, 4> &limits)
{
    for (std::size_t i = 0; i < limits.size(); ++i) {
        QCPItemStraightLine *line = m_limitLines[i];
        const bool shown = limits[i] && std::isfinite(*limits[i]);
        line->setVisible(shown);
        if (shown) {
            // 2550 is drawn at 25.5 on the axis.
            const double value = *limits[i] / 100.0;
            line->point1->setCoords(0, value);
            line->point2->setCoords(1, value);
        }
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Replaces all threshold lines. A rule is matched to a curve by the column name of its quantity;
// stale rules and names not in the table get no line.
void TrendWindow::setAlarmRules(const std::vector<AlarmRule> &rules)
{
    // removeItem() deletes the item, so the list holds dangling pointers until it is cleared.
    for (QCPItemStraightLine *line : m_alarmLines)
        m_plot->removeItem(line);
    m_alarmLines.clear();
    for (const AlarmRule &rule : rules) {
        if (rule.isStale())
            continue;
        std::size_t c = 0;
        while (c < m_curves.size() &&
               rule.quantity != QLatin1String(readings::Quantities[c].column))
            ++c;
        if (c == m_curves.size())
            continue;
        auto *line = new QCPItemStraightLine(m_plot);
        for (QCPItemPosition *p : {line->point1, line->point2})
            p->setAxes(m_plot->xAxis, m_curves[c]->valueAxis());
        // Two points of equal height make the line horizontal. The threshold is already in the
        // unit of the axis, unlike the hundredths of setLimits().
        line->point1->setCoords(0, rule.threshold);
        line->point2->setCoords(1, rule.threshold);
        line->setPen(QPen(AlarmColour, 1));
        line->setSelectable(false);
        m_alarmLines.push_back(line);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Shades the time in which at least one alarm is open, as one span for overlapping alarms. If A is
// raised at 10 s and B at 20 s, A clears at 30 s and B at 40 s, the result is a single span from
// 10 to 40 s. An alarm is told apart by its address and rule together.
void TrendWindow::addAlarmEvent(const AlarmEvent &event)
{
    const std::pair<int, QString> alarm{event.address, event.rule};
    const double key = event.time.toMSecsSinceEpoch() / 1000.0;
    // Taken out first in either case, so an alarm raised twice is held once and a single clearing
    // event closes it.
    m_openAlarms.erase(std::remove(m_openAlarms.begin(), m_openAlarms.end(), alarm),
                       m_openAlarms.end());
    if (event.state == AlarmEvent::State::Raised) {
        m_openAlarms.push_back(alarm);
        if (!m_openSpan) {
            // Kept to a bound: the oldest spans go first.
            if (m_alarmSpans.size() >= MaxAlarmSpans) {
                // m_openSpan is null here, so the span deleted cannot be the one still being
                // stretched.
                m_plot->removeItem(m_alarmSpans.front());
                m_alarmSpans.erase(m_alarmSpans.begin());
            }
            auto *span = new QCPItemRect(m_plot);
            for (QCPItemPosition *p : {span->topLeft, span->bottomRight}) {
                p->setTypeX(QCPItemPosition::ptPlotCoords);
                p->setTypeY(QCPItemPosition::ptAxisRectRatio);
                p->setAxes(m_plot->xAxis, m_plot->yAxis);
            }
            // From height 0, the top, to 1, the bottom; it has no width until a reading or a later
            // event moves its right edge.
            span->topLeft->setCoords(key, 0);
            span->bottomRight->setCoords(key, 1);
            span->setPen(Qt::NoPen);
            QColor shade = AlarmColour;
            shade.setAlpha(40);
            span->setBrush(shade);
            span->setSelectable(false);
            m_alarmSpans.push_back(span);
            m_openSpan = span;
        }
    } else if (m_openSpan) {
        m_openSpan->bottomRight->setCoords(key, 1);
        // The last open alarm is gone: the span keeps its end, and the next raise starts a new
        // one.
        if (m_openAlarms.empty())
            m_openSpan = nullptr;
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Starts reading the files and returns; loadStep() does the work. A load still running is given up
// first, even when the list is empty.
void TrendWindow::openRecords(const QStringList &files)
{
    cancelLoading();
    if (files.isEmpty())
        return;
    m_loading = std::make_unique<readings::RecordLoader>(files);

    m_progress = new QProgressDialog(tr("正在读取记录…"), tr("取消"), 0, ProgressSteps, this);
    m_progress->setWindowTitle(tr("趋势图"));
    m_progress->setWindowModality(Qt::WindowModal);
    // The dialog appears just for loads expected to take longer than this, so small files do not
    // make it flash up.
    m_progress->setMinimumDuration(400);
    // Reaching the maximum must neither close nor reset the dialog, since finishLoading() and
    // cancelLoading() take it down.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setValue(0);
    connect(m_progress, &QProgressDialog::canceled, this, [this] {
        cancelLoading();
        setStatus(tr("已取消读取记录"));
    });
    setStatus(tr("正在读取 %1 个记录文件…").arg(files.size()));
    m_loadTimer.start();
}

void TrendWindow::loadStep()
{
    // A step that lets the event loop run could be entered again by its own timer; the flag turns
    // such a call away.
    if (!m_loading || m_inLoadStep)
        return;
    m_inLoadStep = true;
    const bool done = m_loading->step(StepBudgetMs);
    m_inLoadStep = false;
    if (done) {
        finishLoading();
        return;
    }
    // Last: a modal dialog's setValue() runs the event loop, which may cancel.
    const readings::RecordLoader &l = *m_loading;
    // An empty total would divide by zero. Otherwise 3 MB done of 12 MB gives step 250 of 1000.
    if (m_progress && l.totalBytes() > 0)
        m_progress->setValue(
            int(std::min<qint64>(ProgressSteps, l.doneBytes() * ProgressSteps / l.totalBytes())));
}

// Puts the loaded records in place of the live view, reports what was skipped and tells listeners
// last, when the window already shows them.
void TrendWindow::finishLoading()
{
    m_loadTimer.stop();
    // Moved into a local, so m_loading is null and a late timer tick returns at once, while the
    // counts and paths are still there for the messages below.
    const std::unique_ptr<readings::RecordLoader> l = std::move(m_loading);
    if (m_progress) {
        m_progress->disconnect(this);
        m_progress->hide();
        m_progress->deleteLater();
        m_progress.clear();
    }
    l->fill(m_records);
    const quint64 rows = l->rows().size();
    const quint64 failed = l->failedRows();
    seriesChanged(m_records, readings::TrendColumns::AllChanged);
    // Each load fills the same m_records object, so its address in Drawn cannot tell one load from
    // the next; the version is there to do so.
    ++m_recordsVersion;
    m_recordFiles = l->files();
    m_showingRecords = true;
    m_liveButton->show();
    // Records have nothing to follow, so there is nothing to pause until showLive() enables the
    // button again.
    m_pause->setEnabled(false);
    updateTitle();
    // The markers are times taken from the series shown before and mean nothing in this one.
    clearMarkers();
    m_span = Span::All;
    {
        // Without the blocker the box would call setSpan(), which moves and redraws the view
        // before the status is written.
        const QSignalBlocker blocker(m_spanBox);
        m_spanBox->setCurrentIndex(int(m_span));
    }

    QStringList unreadable;
    for (const readings::RecordLoader::Unreadable &u : l->unreadable()) {
        const QString name = QDir::toNativeSeparators(u.path);
        const QString kind = kindName(u.kind);
        unreadable << (kind.isEmpty() ? name : tr("%1（%2，不是普通文件）").arg(name, kind));
    }
    const quint64 malformed = l->malformedRows();
    QString status = tr("已读取 %1 行").arg(rows);
    if (failed > 0)
        status += tr("，其中 %1 行读数失败（曲线在此断开）").arg(failed);
    if (malformed > 0)
        status += tr("；%1 行格式错误已跳过（首处：%2）")
                      .arg(malformed)
                      .arg(tr("%1 第 %2 行")
                               .arg(QDir::toNativeSeparators(l->firstMalformedPath()))
                               .arg(l->firstMalformedLine()));
    if (!unreadable.isEmpty())
        status += tr("；无法读取或不是记录文件：%1").arg(unreadable.join(QStringLiteral("、")));
    // Malformed rows and unreadable files colour the line as a problem; failed readings do not,
    // being properly recorded gaps.
    setStatus(status, malformed > 0 || !unreadable.isEmpty());
    // Called here because refresh() moves the axis just while following, which is never the case
    // with records shown.
    followNewest();
    refresh();
    emit recordsOpened(rows, malformed, unreadable);
}

// Drops a running load and its dialog; harmless when there is none. The records already shown are
// left alone.
void TrendWindow::cancelLoading()
{
    m_loadTimer.stop();
    m_loading.reset();
    if (m_progress) {
        // Disconnected before it is hidden, so nothing the dialog still emits can come back into
        // this window.
        m_progress->disconnect(this);
        m_progress->hide();
        // Deleted later because this may be running inside the dialog's own canceled signal.
        m_progress->deleteLater();
        m_progress.clear();
    }
}

// Gives up the records and returns to the live series, with the markers cleared for the same
// reason as on opening.
void TrendWindow::showLive()
{
    if (!m_showingRecords)
        return;
    m_showingRecords = false;
    m_records.clear();
    seriesChanged(m_records, readings::TrendColumns::AllChanged);
    ++m_recordsVersion;
    m_recordFiles.clear();
    m_liveButton->hide();
    m_pause->setEnabled(true);
    updateTitle();
    clearMarkers();
    setStatus(QString());
    // Last, with m_showingRecords already false: it redraws, and the view then follows the newest
    // live reading even if it was paused before the records were opened.
    setPaused(false);
}

// Choosing a span in the live view also ends a pause, as the new span is laid out back from the
// newest reading. With records shown the range has to be set here, since refresh() leaves it
// alone.
void TrendWindow::setSpan(Span span)
{
    m_span = span;
    {
        // Called from code as well as from the box; blocked, the box does not call this a second
        // time.
        const QSignalBlocker blocker(m_spanBox);
        m_spanBox->setCurrentIndex(int(span));
    }
    if (m_showingRecords) {
        followNewest();
        refresh();
    } else {
        setPaused(false);
    }
}

// Pausing leaves the view where it is; resuming jumps to the newest reading. The blocker keeps the
// button's toggled signal from leading back here.
void TrendWindow::setPaused(bool paused)
{
    {
        const QSignalBlocker blocker(m_pause);
        m_pause->setChecked(paused);
    }
    if (!paused)
        refresh();
}

// Puts the next marker on the reading nearest to the given time, not on the time itself, so that
// differences are between real readings.
void TrendWindow::placeMarker(qint64 timeMs)
{
    const readings::TrendSeries &s = shown();
    if (s.isEmpty())
        return;
    m_markers[std::size_t(m_nextMarker)] = s.timeAt(s.nearest(timeMs));
    // Goes 0, 1, 0 and so on: a third click moves A and leaves B.
    m_nextMarker = 1 - m_nextMarker;
    updateMarkers();
}

void TrendWindow::clearMarkers()
{
    m_markers = {};
    m_nextMarker = 0;
    updateMarkers();
}

// Saves the plot as PNG at the given size, or at the plot's present size when that is invalid or
// empty.
bool TrendWindow::exportImage(const QString &path, QSize size)
{
    const QSize target = size.isValid() && !size.isEmpty() ? size : m_plot->size();
    // Drawn for the picture's own width, then back to the window's.
    syncGraphs(std::max(1, target.width()));
    const bool saved = m_plot->savePng(path, target.width(), target.height());
    syncGraphs();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!saved)
        setStatus(tr("无法保存图片 %1").arg(shownPath), true);
    else
        setStatus(
            tr("图片已保存到 %1（%2×%3）").arg(shownPath).arg(target.width()).arg(target.height()));
    return saved;
}

void TrendWindow::copyImage()
{
    QGuiApplication::clipboard()->setPixmap(m_plot->toPixmap());
    setStatus(tr("图片已复制到剪贴板"));
}

// Stopping the timer first saves a second redraw for readings this one already covers. The queued
// replot calls syncGraphs() once more through beforeReplot, which returns at once because nothing
// has changed.
void TrendWindow::refresh()
{
    m_refreshTimer.stop();
    if (isFollowing())
        followNewest();
    syncGraphs();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Readings that came while hidden were not drawn.
    refresh();
}

// Closing the window hides it too, so its geometry is saved here on either path, while it can
// still be read.
void TrendWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_refreshTimer.stop();
    m_settings.setWindowGeometry(QString::fromLatin1(GeometryName), saveGeometry());
}

void TrendWindow::scheduleRefresh()
{
    // A timer already running is left alone. Restarted by each reading, it would not fire at all
    // while readings come faster than the interval.
    if (isVisible() && !m_refreshTimer.isActive())
        m_refreshTimer.start(refreshIntervalMs());
}

// The time of one pixel column of the view (on a ten-minute span at 50 ms
// polling a redraw every 100 ms would move the curves by an eighth of a
// pixel), and long enough that redrawing takes at most PlotCpuShare of it,
// from what the last redraws took: a full view of antialiased curves takes
// 5 to 11 ms here, more on a small board.
int TrendWindow::refreshIntervalMs() const
{
    // The seconds in view become milliseconds per pixel: 600 s over 800 pixels make 750 ms.
    const double columnMs =
        m_plot->xAxis->range().size() * 1000.0 / std::max(1, m_plot->axisRect()->width());
    const double budgetMs = m_replotMs / PlotCpuShare;
    // The longer of the two waits wins and is then held within the fixed bounds, so a day's span
    // still updates and a short one does not redraw without pause.
    return int(std::clamp(std::max(columnMs, budgetMs), double(RefreshIntervalMs),
                          double(SlowestRefreshMs)));
}

// The newest reading at the right, the span before it; all of it for "全部".
void TrendWindow::followNewest()
{
    const readings::TrendSeries &s = shown();
    // Without readings the view ends at the present.
    const qint64 newest = s.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : s.lastTime();
    const qint64 span = spanMs(m_span);
    qint64 oldest = span > 0 ? newest - span : (s.isEmpty() ? newest : s.firstTime());
    // At least ten seconds wide; a single reading under "全部" would otherwise give a range of no
    // width.
    oldest = std::min(oldest, newest - 10'000);
    // Two per cent free at the right, so the newest point does not sit on the edge: 1.2 s for one
    // minute.
    const double margin = (newest - oldest) * 0.02 / 1000.0;
    setTimeRange(keyOf(oldest), keyOf(newest) + margin);
}

// The axis emits rangeChanged inside setRange(), so timeRangeChanged() runs while the flag is up
// and does not take this for the user's doing.
void TrendWindow::setTimeRange(double lower, double upper)
{
    m_settingRange = true;
    m_plot->xAxis->setRange(lower, upper);
    m_settingRange = false;
}

// Runs after every change of the time axis. Changes made through setTimeRange() just update the
// tick format; the user's are also bounded and stop the view from following, or the next reading
// would pull it away.
void TrendWindow::timeRangeChanged(double lower, double upper)
{
    if (!m_settingRange) {
        // Dragged or zoomed: kept within bounds, and the view stays there.
        const double width = std::clamp(upper - lower, NarrowestS, WidestS);
        // The centre is kept half a width from either end of the allowed time. A zoom to 0.2 s
        // around 100 s becomes 99.5 to 100.5 s.
        const double centre = std::clamp((lower + upper) / 2, keyOf(EarliestMs) + width / 2,
                                         keyOf(LatestMs) - width / 2);
        if (width != upper - lower || centre != (lower + upper) / 2) {
            lower = centre - width / 2;
            upper = centre + width / 2;
            // Comes back into this method with the flag up, which updates the format and returns;
            // lower and upper hold the corrected values for the rest.
            setTimeRange(lower, upper);
        }
        if (isFollowing())
            setPaused(true);
    }
    updateTimeFormat(lower, upper);
}

// Milliseconds show below ten seconds, and a second line with the date when the two ends fall on
// different local days.
void TrendWindow::updateTimeFormat(double lower, double upper)
{
    const auto ticker = qSharedPointerDynamicCast<QCPAxisTickerDateTime>(m_plot->xAxis->ticker());
    if (!ticker)
        return;
    QString format =
        upper - lower < 10 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss");
    const QDate first = QDateTime::fromMSecsSinceEpoch(msOf(lower)).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(msOf(upper, true)).date();
    if (first != last)
        format += QStringLiteral("\nyyyy-MM-dd");
    ticker->setDateTimeFormat(format);
}

// Decimates the shown readings over the visible range into the graphs and
// scales the value axes to them. Columns sit on whole multiples of their
// width in time, so following live data does not make them flicker, and
// only the columns that came into view or changed are decimated again.
void TrendWindow::syncGraphs(int columns)
{
    const QCPRange range = m_plot->xAxis->range();
    // Rounded outwards, so a reading at the very edge of the view counts as visible.
    const qint64 lower = msOf(range.lower);
    const qint64 upper = std::max(lower, msOf(range.upper, true));
    // A caller drawing for something other than the window passes its width; otherwise the plot
    // area's own is used, at least 1 in a window not laid out yet.
    const int width = columns > 0 ? columns : std::max(1, m_plot->axisRect()->width());
    // "全部" widens with every reading; the other spans keep their width.
    const readings::TrendColumns::Grid grid =
        readings::TrendColumns::grid(lower, upper, width, m_span == Span::All);
    // All that decides what the graphs hold, apart from which curves are visible. Equal to the
    // last time, the call costs next to nothing, which matters as every replot comes through here.
    const Drawn now{&shown(), shownVersion(), grid.from, grid.to(), int(grid.count)};
    if (now == m_drawn)
        return;
    m_drawn = now;
    std::vector<bool> curvesShown(m_curves.size());
    for (std::size_t c = 0; c < m_curves.size(); ++c)
        curvesShown[c] = curveShown(c);
    m_columns.update(shown(), now.from, now.to, grid.step, curvesShown);

    const readings::TrendSeries &s = shown();
    // The last reading before the columns and the first after them. They are -1 and size() where
    // there is none, which the tests below catch.
    const qsizetype before = s.lowerBound(now.from) - 1;
    const qsizetype after = s.lowerBound(now.to + 1);
    // Each value axis is scaled to the curves shown on it.
    std::vector<std::pair<QCPAxis *, std::pair<float, float>>> axisRanges;
    for (std::size_t c = 0; c < m_curves.size(); ++c) {
        if (!curveShown(c))
            continue;
        // The columns with the readings either side, so lines run on to the edges.
        const readings::TrendPoints &inside = m_columns.points(int(c));
        // A copy with room for the two neighbours, as the decimated columns are kept for the next
        // call and must not change.
        readings::TrendPoints points;
        points.times.reserve(inside.times.size() + 2);
        points.values.reserve(inside.times.size() + 2);
        if (before >= 0) {
            points.times.push_back(s.timeAt(before));
            points.values.push_back(s.valueAt(int(c), before));
        }
        points.times.insert(points.times.end(), inside.times.begin(), inside.times.end());
        points.values.insert(points.values.end(), inside.values.begin(), inside.values.end());
        if (after < s.size()) {
            points.times.push_back(s.timeAt(after));
            points.values.push_back(s.valueAt(int(c), after));
        }

        const std::size_t n = points.times.size();
        QVector<QCPGraphData> line(static_cast<qsizetype>(n));
        QVector<QCPGraphData> lone;
        float low = std::numeric_limits<float>::infinity();
        // Starting at plus and minus infinity, low stays above high when no value is in view.
        float high = -low;
        for (std::size_t i = 0; i < n; ++i) {
            const qint64 t = points.times[i];
            const float v = points.values[i];
            // NaN is passed on as it is: QCustomPlot breaks the line there, which is how gaps
            // show.
            line[qsizetype(i)] = QCPGraphData(keyOf(t), double(v));
            if (std::isnan(v))
                continue;
            // The neighbours outside the view draw the line to the edge but do not count for the
            // scale, or a peak out of sight would flatten what is visible.
            if (t >= lower && t <= upper) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
            // A point with a gap or the end of the data on both sides. In 21, NaN, 22, NaN, 23, 24
            // the first two values get dots, while 23 and 24 are joined by a line.
            if ((i == 0 || std::isnan(points.values[i - 1])) &&
                (i + 1 == n || std::isnan(points.values[i + 1])))
                lone.append(QCPGraphData(keyOf(t), double(v)));
        }
        // The true promises data sorted by time, and the container does not check. It holds
        // because the neighbours are put before and after the columns above.
        m_curves[c]->data()->set(line, true);
        m_lonePoints[c]->data()->set(lone, true);
        QCPAxis *axis = m_curves[c]->valueAxis();
        // Curves sharing an axis widen its entry together, so none is cut off by the scale of
        // another.
        auto range = std::find_if(axisRanges.begin(), axisRanges.end(),
                                  [axis](const auto &entry) { return entry.first == axis; });
        if (range == axisRanges.end())
            axisRanges.push_back({axis, {low, high}});
        else
            range->second = {std::min(range->second.first, low),
                             std::max(range->second.second, high)};
    }
    for (const auto &[axis, range] : axisRanges) {
        const auto [low, high] = range;
        // False when none of the axis's curves has a value in view; it then keeps its old range.
        if (low <= high) {
            // Eight per cent of room on either side: 20 to 25 is drawn from 19.6 to 25.4. A flat
            // curve has no height to take a share of and gets half a unit each way.
            const double pad = high > low ? (double(high) - double(low)) * 0.08 : 0.5;
            axis->setRange(double(low) - pad, double(high) + pad);
        }
    }
}

// A change to either series has to pass through here: m_columns keeps decimated columns between
// redraws and would go on drawing the old ones.
void TrendWindow::seriesChanged(const readings::TrendSeries &series, qint64 timeMs)
{
    m_columns.seriesChanged(series, timeMs);
}

// Moves the cursor to the reading nearest to the key and writes out its values, so the numbers are
// those of one reading and not read off between two.
void TrendWindow::updateReadout(double key)
{
    const readings::TrendSeries &s = shown();
    if (s.isEmpty()) {
        m_cursor->setVisible(false);
        m_readout->setText(tr("光标：—（尚无读数）"));
        replotCursorLayer();
        return;
    }
    qsizetype i = s.nearest(msOf(key));
    // A break sits at the time of the reading after it; show that reading.
    while (i + 1 < s.size() && s.timeAt(i + 1) == s.timeAt(i) && std::isnan(s.valueAt(0, i)) &&
           std::isnan(s.valueAt(1, i)))
        ++i;
    const qint64 t = s.timeAt(i);
    // Two points of one time make an upright line; being endless, it needs no real heights.
    m_cursor->point1->setCoords(keyOf(t), 0);
    m_cursor->point2->setCoords(keyOf(t), 1);
    m_cursor->setVisible(true);
    QString text = tr("光标：%1    温度 %2    湿度 %3")
                       .arg(timeText(t), valueText(s.valueAt(0, i), QStringLiteral("°C")),
                            valueText(s.valueAt(1, i), QStringLiteral("%RH")));
    // The derived curves shown add their values.
    for (std::size_t c = 2; c < m_curves.size(); ++c) {
        // A series may hold fewer curves than the table has, so the index is tested before a value
        // is asked for.
        if (curveShown(c) && int(c) < s.curves())
            text += QStringLiteral("    %1 %2")
                        .arg(readings::quantityLabel(readings::Quantities[c].id),
                             valueText(s.valueAt(int(c), i),
                                       readings::quantityUnit(readings::Quantities[c].id)));
    }
    m_readout->setText(text);
    replotCursorLayer();
}

// Places the marker lines and writes their readout. The markers are kept as times, not as indices,
// which would shift when old readings are trimmed; the readings are looked up anew each time.
void TrendWindow::updateMarkers()
{
    const readings::TrendSeries &s = shown();
    for (std::size_t k = 0; k < 2; ++k) {
        const bool placed = m_markers[k].has_value();
        m_markerLines[k]->setVisible(placed);
        m_markerLabels[k]->setVisible(placed);
        if (!placed)
            continue;
        const double key = keyOf(*m_markers[k]);
        m_markerLines[k]->point1->setCoords(key, 0);
        m_markerLines[k]->point2->setCoords(key, 1);
        m_markerLabels[k]->position->setCoords(key, 0);
    }
    if (!m_markers[0] && !m_markers[1]) {
        m_markerReadout->setText(tr("标记：单击曲线区放置 A，再单击放置 B"));
    } else if (!m_markers[0] || !m_markers[1] || s.isEmpty()) {
        // At least one marker is set on this path, so the one picked holds a value. With both set
        // and an empty series it is A.
        const std::size_t k = m_markers[0] ? 0 : 1;
        m_markerReadout->setText(tr("标记：%1 %2（再单击放置另一个）")
                                     .arg(k == 0 ? 'A' : 'B')
                                     .arg(timeText(*m_markers[k])));
    } else {
        const qsizetype a = s.nearest(*m_markers[0]);
        const qsizetype b = s.nearest(*m_markers[1]);
        // Negative when B lies before A: 12:00:10.0 and 12:00:07.5 give -2.500 s.
        const qint64 dt = s.timeAt(b) - s.timeAt(a);
        m_markerReadout->setText(
            tr("标记：A %1    B %2    Δt %3 s    Δ温度 %4    Δ湿度 %5")
                .arg(timeText(s.timeAt(a)), timeText(s.timeAt(b)),
                     QString::number(double(dt) / 1000.0, 'f', 3),
                     deltaText(s.valueAt(0, a), s.valueAt(0, b), QStringLiteral("°C")),
                     deltaText(s.valueAt(1, a), s.valueAt(1, b), QStringLiteral("%RH"))));
    }
    replotCursorLayer();
}

// The cursor layer alone once the plot has been drawn and the layer has its
// buffer; nothing when it had nothing to show and still has none.
void TrendWindow::replotCursorLayer()
{
    QCPLayer *layer = m_plot->layer(CursorLayer);
    const bool shown =
        m_cursor->visible() || m_markerLines[0]->visible() || m_markerLines[1]->visible();
    const QCPLayer::LayerMode mode = shown ? QCPLayer::lmBuffered : QCPLayer::lmLogical;
    // A change of mode changes which buffer the layer draws to, so the whole plot has to be
    // replotted once.
    if (layer->mode() != mode) {
        layer->setMode(mode);
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    } else if (!m_plotDrawn) {
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    } else if (shown) {
        // The usual case on a mouse move: the curves stay in their own buffer and are not drawn
        // again.
        layer->replot();
    }
}

void TrendWindow::plotPressed(QMouseEvent *event)
{
    // Another button pressed in between clears the flag, so the release of the left one is no
    // longer taken as a click.
    m_pressed = event->button() == Qt::LeftButton;
    m_pressPos = event->pos();
}

// A click, not a drag, inside the plot places a marker.
void TrendWindow::plotReleased(QMouseEvent *event)
{
    // Dragging with the left button also moves the time axis, so the distance decides. A hand that
    // slips by 2 and 1 pixels still clicks, 3 being below 4; 2 and 2 is a drag.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       (event->pos() - m_pressPos).manhattanLength() < 4 &&
                       m_plot->axisRect()->rect().contains(event->pos());
    m_pressed = false;
    if (click)
        placeMarker(msOf(m_plot->xAxis->pixelToCoord(event->position().x())));
}

void TrendWindow::chooseRecords()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("打开记录"), m_settings.lastRecordFolder(), tr("记录文件 (*.csv);;所有文件 (*)"));
    // A cancelled dialog gives an empty list, which openRecords() would take as a reason to stop a
    // load in progress.
    if (!files.isEmpty())
        openRecords(files);
}

// Asks for a size if wanted and then for a path; cancelling either leaves without a picture or a
// status message.
void TrendWindow::chooseExport(bool chooseSize)
{
    QSize size = m_plot->size();
    if (chooseSize) {
        QDialog dialog(this);
        dialog.setWindowTitle(tr("图片大小"));
        auto *form = new QFormLayout(&dialog);
        auto *width = new QSpinBox(&dialog);
        auto *height = new QSpinBox(&dialog);
        // The range has to be set before the value: a spin box starts with 0 to 99 and would cut a
        // width of 960 down to 99.
        width->setRange(100, 10000);
        height->setRange(100, 10000);
        width->setSuffix(tr(" 像素"));
        height->setSuffix(tr(" 像素"));
        width->setValue(size.width());
        height->setValue(size.height());
        form->addRow(tr("宽度："), width);
        form->addRow(tr("高度："), height);
        auto *buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        if (dialog.exec() != QDialog::Accepted)
            return;
        size = QSize(width->value(), height->value());
    }
    const QString folder = m_settings.lastRecordFolder();
    QString path = QFileDialog::getSaveFileName(
        this, tr("导出图片"), QDir(folder).filePath(tr("趋势图.png")), tr("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    // The picture is PNG whatever the name says, so the suffix is added where it is missing: "a"
    // becomes "a.png", while "a.PNG" stays.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    exportImage(path, size);
}

void TrendWindow::setStatus(const QString &text, bool problem)
{
    m_status->setText(text);
    // The empty style sheet takes the red of an earlier problem away again.
    m_status->setStyleSheet(problem ? QStringLiteral("color: #b00000;") : QString());
}

// Reads m_showingRecords and m_recordFiles, so callers set both before calling it. Several files
// are named by the first and their number.
void TrendWindow::updateTitle()
{
    if (!m_showingRecords || m_recordFiles.isEmpty()) {
        setWindowTitle(tr("趋势图"));
        return;
    }
    const QString first = QFileInfo(m_recordFiles.first()).fileName();
    setWindowTitle(m_recordFiles.size() == 1
                       ? tr("趋势图 - %1").arg(first)
                       : tr("趋势图 - %1 等 %2 个文件").arg(first).arg(m_recordFiles.size()));
}
