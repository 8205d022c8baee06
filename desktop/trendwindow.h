#pragma once

#include "alarms/alarmevent.h"
#include "alarms/alarmrule.h"
#include "readings/livetrendseries.h"
#include "readings/reading.h"
#include "readings/readingsink.h"
#include "readings/recordloader.h"
#include "readings/trendcolumns.h"
#include "readings/trendseries.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DesktopSettings;
class QCPGraph;
class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QComboBox;
class QLabel;
class QMouseEvent;
class QProgressDialog;
class QPushButton;

// 趋势图: temperature (left axis) and humidity (right axis) over local time,
// live from the readings given or from records opened. A failed or invalid
// reading, or a value that was not decoded, is a gap in its curve, never a
// line through it. Live readings are drawn at most every RefreshIntervalMs,
// and no more often than the view's time of one pixel column or than keeps
// redrawing under PlotCpuShare of a core (up to SlowestRefreshMs), while the
// window is shown: a redraw that moves nothing by a pixel shows nothing new
// and costs a whole plot. The view follows the newest over the chosen
// span until paused (暂停), dragged or zoomed. A click places marker A, the
// next B; the readout shows the reading under the mouse and A to B.
// A non-modal top-level window; its place and size are kept in the settings.
class TrendWindow : public QWidget, public readings::ReadingSink
{
    Q_OBJECT
public:
    static constexpr const char *GeometryName = "trend";
    static constexpr int RefreshIntervalMs = 100;
    // A refresh waits for one pixel column of the view's time, and for as long
    // as keeps redrawing under this share of one core, up to SlowestRefreshMs.
    static constexpr int SlowestRefreshMs = 1000;
    static constexpr double PlotCpuShare = 0.01;
    // Live readings kept (about three days at 50 ms); past it the oldest tenth goes.
    static constexpr qsizetype MaxLiveReadings = readings::LiveTrendSeries::DefaultBound;

    enum class Span
    {
        OneMinute,
        TenMinutes,
        OneHour,
        OneDay,
        All
    };

    // With live readings of its own, given through addReading().
    explicit TrendWindow(DesktopSettings &settings, QWidget *parent = nullptr);
    // Shows `live`, which the owner feeds (as a sink) and which outlives the
    // window: a window made late shows every reading collected before it.
    TrendWindow(DesktopSettings &settings, readings::LiveTrendSeries &live,
                QWidget *parent = nullptr);
    ~TrendWindow() override;

    QCustomPlot *plot() const { return m_plot; }
    QCPGraph *temperatureGraph() const { return m_curves[0]; }
    QCPGraph *humidityGraph() const { return m_curves[1]; }
    QCPGraph *graphOf(readings::Quantity q) const { return m_curves[std::size_t(q)]; }
    // The checkable entry that shows or hides a derived quantity's curve
    // (hidden at first); nullptr for a measured one, which is always shown.
    QAction *curveAction(readings::Quantity q) const { return m_curveActions[std::size_t(q)]; }
    // The dashed limit lines in setLimits() order.
    QCPItemStraightLine *limitLine(int index) const { return m_limitLines[std::size_t(index)]; }

    // A thin red line at each value rule's threshold, on its quantity's axis, in the rules' order.
    const std::vector<QCPItemStraightLine *> &alarmLines() const { return m_alarmLines; }
    // A shaded band over each time an alarm was raised (to now while it is).
    const std::vector<QCPItemRect *> &alarmSpans() const { return m_alarmSpans; }

    const readings::TrendSeries &liveSeries() const { return m_liveSource.series(); }
    const readings::TrendSeries &recordSeries() const { return m_records; }
    bool showingRecords() const { return m_showingRecords; }
    bool isLoading() const { return m_loading != nullptr; }
    bool isFollowing() const;
    Span span() const { return m_span; }
    QString readoutText() const;
    QString statusText() const;

    void take(const readings::Reading &reading) override { addReading(reading); }

public slots:
    void addReading(const readings::Reading &reading);
    // The next live reading starts a new line (polling stopped, the port closed).
    void markBreak();
    // Upper and lower temperature, upper and lower humidity, as the limit
    // boxes hold them (hundredths); nothing hides that line.
    void setLimits(const std::array<std::optional<double>, 4> &limits);
    // The alarm rules in force: their threshold lines.
    void setAlarmRules(const std::vector<AlarmRule> &rules);
    // A raise opens a shaded span, the clear of the last alarm raised closes it.
    void addAlarmEvent(const AlarmEvent &event);
    // Events that came before the window was made, oldest first: the spans
    // as adding each when it came, with the live readings between, made them.
    void replayAlarmEvents(const std::deque<AlarmEvent> &events);
    // Reads records (several files of one run are one span, by time) with a
    // progress dialog and shows them; recordsOpened() tells when done.
    void openRecords(const QStringList &files);
    // Back to the live readings; the records are let go.
    void showLive();
    void setSpan(TrendWindow::Span span);
    void setPaused(bool paused);
    // The next of markers A and B at the reading nearest timeMs.
    void placeMarker(qint64 timeMs);
    void clearMarkers();
    // PNG of the plot at its own size or the one given; false (and the
    // status line says why) when it cannot be written.
    bool exportImage(const QString &path, QSize size = QSize());
    void copyImage();
    // Draws now what the coalescing timer would draw.
    void refresh();

signals:
    // Once for each openRecords() that is read to the end: the rows shown,
    // rows that could not be read, and the files that could not be opened
    // or are not records.
    void recordsOpened(quint64 rows, quint64 malformed, const QStringList &unreadable);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Drawn
    {
        const readings::TrendSeries *series = nullptr;
        quint64 version = 0;
        qint64 from = 0;
        qint64 to = -1;
        int columns = 0;
        bool operator==(const Drawn &o) const
        {
            return series == o.series && version == o.version && from == o.from && to == o.to &&
                   columns == o.columns;
        }
    };

    TrendWindow(DesktopSettings &settings, std::unique_ptr<readings::LiveTrendSeries> own,
                readings::LiveTrendSeries *live, QWidget *parent);
    void liveAdded(const readings::LiveTrendSeries::Added &added);
    void buildPlot();
    void showCurve(readings::Quantity q, bool shown);
    bool curveShown(std::size_t c) const;
    const readings::TrendSeries &shown() const
    {
        return m_showingRecords ? m_records : m_liveSource.series();
    }
    quint64 shownVersion() const
    {
        return m_showingRecords ? m_recordsVersion : m_liveSource.version();
    }
    void scheduleRefresh();
    int refreshIntervalMs() const;
    void followNewest();
    void setTimeRange(double lower, double upper);
    void timeRangeChanged(double lower, double upper);
    void syncGraphs(int columns = 0);
    // Readings of `series` at or after timeMs were added, moved or removed.
    void seriesChanged(const readings::TrendSeries &series, qint64 timeMs);
    void updateTimeFormat(double lower, double upper);
    void updateReadout(double key);
    void updateMarkers();
    void replotCursorLayer();
    void plotPressed(QMouseEvent *event);
    void plotReleased(QMouseEvent *event);
    void chooseRecords();
    void chooseExport(bool chooseSize);
    void loadStep();
    void finishLoading();
    void cancelLoading();
    void setStatus(const QString &text, bool problem = false);
    void updateTitle();

    DesktopSettings &m_settings;
    QCustomPlot *m_plot = nullptr;
    // A curve for each quantity of the table, in its order.
    std::array<QCPGraph *, readings::QuantityCount> m_curves{};
    std::array<QCPGraph *, readings::QuantityCount> m_lonePoints{}; // a gap on both sides
    std::array<QAction *, readings::QuantityCount> m_curveActions{};
    std::array<QCPItemStraightLine *, 4> m_limitLines{};
    std::vector<QCPItemStraightLine *> m_alarmLines;
    std::vector<QCPItemRect *> m_alarmSpans;
    // The span under way and the alarms (address, rule) that hold it open.
    QCPItemRect *m_openSpan = nullptr;
    std::vector<std::pair<int, QString>> m_openAlarms;
    QCPItemStraightLine *m_cursor = nullptr;
    std::array<QCPItemStraightLine *, 2> m_markerLines{};
    std::array<QCPItemText *, 2> m_markerLabels{};
    QComboBox *m_spanBox = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_liveButton = nullptr;
    QLabel *m_readout = nullptr;
    QLabel *m_markerReadout = nullptr;
    QLabel *m_status = nullptr;

    std::unique_ptr<readings::LiveTrendSeries> m_ownLive;
    readings::LiveTrendSeries &m_liveSource;
    readings::TrendSeries m_records{readings::QuantityCount};
    quint64 m_recordsVersion = 0;
    bool m_showingRecords = false;
    QStringList m_recordFiles;
    Span m_span = Span::TenMinutes;
    bool m_settingRange = false;
    Drawn m_drawn;
    readings::TrendColumns m_columns{readings::QuantityCount};
    QTimer m_refreshTimer;
    bool m_plotDrawn = false;
    // What a redraw takes, smoothed over the last few.
    QElapsedTimer m_replotClock;
    double m_replotMs = 0;

    std::array<std::optional<qint64>, 2> m_markers;
    int m_nextMarker = 0;
    QPoint m_pressPos;
    bool m_pressed = false;

    std::unique_ptr<readings::RecordLoader> m_loading;
    bool m_inLoadStep = false;
    QPointer<QProgressDialog> m_progress;
    QTimer m_loadTimer;
};
