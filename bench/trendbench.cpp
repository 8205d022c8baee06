// th5061e-trend-bench: the trend window with a day of readings at 50 ms.
//   th5061e-trend-bench --dir D [--rows 1728000] --out FILE
// Writes a record of that many rows, opens it with openRecords, then pans
// and zooms over it; FILE gets key=value lines. D is a scratch settings folder.
#include "bench/benchoptions.h"
#include "bench/keyvaluefile.h"
#include "bench/processusage.h"
#include "bench/samplestats.h"
#include "desktop/desktopsettings.h"
#include "desktop/trendwindow.h"
#include "readings/recordwriter.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qint64 StepMs = 50;
constexpr int Redraws = 40;

int fail(const std::string &message)
{
    std::fprintf(stderr, "th5061e-trend-bench: %s\n", message.c_str());
    return 1;
}

// The record format RecordWriter writes, made fast: a slow sine for both values.
bool writeRecord(const QString &path, qint64 rows, qint64 startMs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "# program: th5061e-trend-bench\r\n";
    // The eight columns of the earlier format: the reader goes by names.
    text += readings::recordHeaderRow(readings::PreviousColumnCount);
    text += "\r\n";
    char line[160];
    for (qint64 i = 0; i < rows; ++i) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(startMs + i * StepMs, Qt::UTC);
        const QByteArray iso = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
        const int phase = int(i % 7200);
        const int n = std::snprintf(line, sizeof line,
                                    "%s+00:00,%lld.%03lld,1,%d.%02d,%d.%d,ok,10.70,"
                                    "010304098A1A2B0000\r\n",
                                    iso.constData(), i * StepMs / 1000, i * StepMs % 1000,
                                    20 + phase / 720, phase % 100, 40 + phase / 360, phase % 10);
        text.append(line, n);
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return file.write(text) == text.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BenchOptions options;
    std::string error;
    long long rows = 0;
    if (options.parse(argc, argv, 1, &error) && (!options.has("dir") || !options.has("out")))
        error = "--dir and --out are needed";
    if (!error.empty() || !options.integer("rows", 1'728'000, 1000, 100'000'000, &rows, &error))
        return fail(error);
    const QString dir = QString::fromStdString(options.text("dir"));
    const QString record = dir + QStringLiteral("/day.csv");
    const qint64 startMs = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

    QElapsedTimer clock;
    clock.start();
    if (!writeRecord(record, rows, startMs))
        return fail("cannot write " + record.toStdString());
    const qint64 generateNs = clock.nsecsElapsed();

    DesktopSettings settings(dir);
    TrendWindow window(settings);
    window.resize(1000, 600);
    window.show();
    window.refresh();
    QApplication::processEvents();

    const long rssBefore = processusage::rssKiB();
    quint64 shown = 0, malformed = 0;
    qint64 openNs = -1;
    QObject::connect(&window, &TrendWindow::recordsOpened,
                     [&](quint64 r, quint64 m, const QStringList &) {
                         openNs = clock.nsecsElapsed();
                         shown = r;
                         malformed = m;
                         app.quit();
                     });
    QTimer::singleShot(120'000, &app, [&app] { app.exit(1); });
    clock.restart();
    window.openRecords({record});
    if (app.exec() != 0 || openNs < 0)
        return fail("the records were not opened within two minutes");
    // The progress dialog goes and the first picture is drawn.
    QApplication::processEvents();
    window.refresh();
    QApplication::processEvents();
    const long rssAfter = processusage::rssKiB();
    const readings::TrendSeries &series = window.recordSeries();

    // A redraw: set the time range as a drag or the wheel does, then the
    // plot's own replot, which brings the curves up to date first.
    QCustomPlot *plot = window.plot();
    const auto redraw = [plot](double lower, double upper) {
        QElapsedTimer t;
        t.start();
        plot->xAxis->setRange(lower, upper);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        return std::int64_t(t.nsecsElapsed());
    };
    const double first = double(series.firstTime()) / 1000.0;
    const double last = double(series.lastTime()) / 1000.0;
    const double day = last - first;
    const double scale = 1.0; // the plot's keys are seconds since the epoch
    std::vector<std::int64_t> pan, zoom;
    // Whole day in view, panned by a tenth each time.
    redraw(first * scale, last * scale);
    for (int i = 0; i < Redraws; ++i) {
        const double shift = day * 0.1 * ((i % 2) ? -1 : 1);
        const double lo = first + (i % 2 ? 0.0 : shift);
        pan.push_back(redraw(lo * scale, (lo + day) * scale));
    }
    // Zoom in and out around the middle, a wheel step (0.85) at a time.
    double width = day;
    const double mid = first + day / 2;
    for (int i = 0; i < Redraws; ++i) {
        width = (i / 10) % 2 ? width / 0.85 : width * 0.85;
        zoom.push_back(redraw((mid - width / 2) * scale, (mid + width / 2) * scale));
    }
    const int pointsDrawn = window.temperatureGraph()->data()->size();
    const SampleStats panStats(pan);
    const SampleStats zoomStats(zoom);

    const double seriesBytes =
        double(series.bytesUsed()) / double(std::max<qsizetype>(1, series.size()));
    const double rssBytes =
        1024.0 * double(rssAfter - rssBefore) / double(std::max<qsizetype>(1, series.size()));
    const std::map<std::string, std::string> values = {
        {"rows", std::to_string(rows)},
        {"shown", std::to_string(shown)},
        {"malformed", std::to_string(malformed)},
        {"points_drawn", std::to_string(pointsDrawn)},
        {"series_size", std::to_string(series.size())},
        {"generate_ns", std::to_string(generateNs)},
        {"open_ns", std::to_string(openNs)},
        {"series_bytes_per_reading", std::to_string(seriesBytes)},
        {"rss_before_kib", std::to_string(rssBefore)},
        {"rss_after_kib", std::to_string(rssAfter)},
        {"rss_bytes_per_reading", std::to_string(rssBytes)},
        {"pan_median_ns", std::to_string(panStats.median())},
        {"pan_max_ns", std::to_string(panStats.max())},
        {"zoom_median_ns", std::to_string(zoomStats.median())},
        {"zoom_max_ns", std::to_string(zoomStats.max())}};
    if (!keyvaluefile::write(options.text("out"), values))
        return fail("cannot write " + options.text("out"));
    std::printf("trend: %lld rows opened in %.3f s (%llu shown, %llu malformed); series %.1f B a "
                "reading, RSS +%.1f B a reading; redraw after pan median %.2f ms (max %.2f), "
                "after zoom median %.2f ms (max %.2f)\n",
                rows, double(openNs) / 1e9, static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(malformed), seriesBytes, rssBytes,
                double(panStats.median()) / 1e6, double(panStats.max()) / 1e6,
                double(zoomStats.median()) / 1e6, double(zoomStats.max()) / 1e6);
    return 0;
}
