/*
 * Reads a list of record files in slices of time and merges their rows into one sequence ordered
 * by time. Each step() call moves through the files with one shared buffer and a RecordReader per
 * file, collecting rows, malformed counts and unreadable paths. When the list is used up, finish()
 * sorts the rows and marks the loader done; fill() relies on that order. rowValues() turns a row
 * into one number per quantity, working out the derived ones itself.
 */
#include "readings/recordloader.h"

#include "readings/quantities.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace readings {

RecordLoader::RecordLoader(const QStringList &files) : m_files(files)
{
    for (const QString &file : files)
        m_total += std::max<qint64>(0, QFileInfo(file).size());
    m_buffer.resize(ChunkBytes);
}

bool RecordLoader::step(qint64 budgetMs)
{
    QElapsedTimer budget;
    budget.start();
    // One pass either opens the next file or reads one chunk, and the time is checked after it, so
    // even a budget of 0 makes progress.
    while (!m_done) {
        if (!m_file.isOpen()) {
            if (m_next >= m_files.size()) {
                finish();
                break;
            }
            const QString path = m_files[m_next++];
            m_path = path;
            // A fresh reader for each file: columns, line numbers and a pending break must not
            // carry over from the one before.
            m_reader = RecordReader();
            const regularfile::Kind kind = regularfile::kindOf(path);
            QString error;
            // A missing file goes on to the open below, whose failure puts it on the list.
            if (kind != regularfile::Kind::Regular && kind != regularfile::Kind::Missing)
                m_unreadable.push_back({path, kind});
            else if (!regularfile::openForReading(m_file, path, &error))
                m_unreadable.push_back({path, regularfile::Kind::Regular});
        } else {
            const qint64 got = m_file.read(m_buffer.data(), m_buffer.size());
            if (got > 0) {
                m_reader.feed(m_buffer.constData(), got);
                m_doneBytes += got;
            } else {
                m_reader.finish();
                // A file listed as unreadable adds nothing to the malformed count. Rows taken from
                // its earlier chunks before a read error stay.
                if (got < 0 || !m_reader.headerSeen()) {
                    m_unreadable.push_back({m_path, regularfile::Kind::Regular});
                } else {
                    if (m_reader.malformedRows() > 0 && m_firstMalformedPath.isEmpty()) {
                        m_firstMalformedPath = m_path;
                        m_firstMalformedLine = m_reader.firstMalformedLine();
                    }
                    m_malformed += m_reader.malformedRows();
                }
                m_file.close();
            }
            const std::vector<RecordRow> rows = m_reader.takeRows();
            m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        }
        if (budget.elapsed() >= budgetMs)
            break;
    }
    return m_done;
}

void RecordLoader::finish()
{
    const auto earlier = [](const RecordRow &a, const RecordRow &b) { return a.timeMs < b.timeMs; };
    // Files given in time order skip the sort. Otherwise it has to be a stable one, to keep rows
    // of equal time in file order.
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), earlier))
        std::stable_sort(m_rows.begin(), m_rows.end(), earlier);
    m_buffer = QByteArray();
    m_done = true;
}

quint64 RecordLoader::failedRows() const
{
    return quint64(
        std::count_if(m_rows.begin(), m_rows.end(), [](const RecordRow &r) { return !r.ok; }));
}

void RecordLoader::fill(TrendSeries &series) const
{
    series.clear();
    // Each break takes an entry of its own, so gaps are counted in with the rows.
    series.reserve(qsizetype(m_rows.size()) +
                   std::count_if(m_rows.begin(), m_rows.end(),
                                 [](const RecordRow &r) { return r.breakBefore; }));
    for (const RecordRow &r : m_rows) {
        if (r.breakBefore)
            series.appendGap(r.timeMs);
        float values[QuantityCount];
        rowValues(r, values);
        series.append(r.timeMs, values);
    }
}

void RecordLoader::rowValues(const RecordRow &r, float *values)
{
    constexpr float NoValue = std::numeric_limits<float>::quiet_NaN();
    for (const QuantityRow &row : Quantities) {
        float v = NoValue;
        if (row.id == Quantity::Temperature)
            v = r.temperature;
        else if (row.id == Quantity::Humidity)
            v = r.humidity;
        else if (row.derive && !std::isnan(r.temperature) && !std::isnan(r.humidity))
            v = row.derive(double(r.temperature), double(r.humidity)).value_or(NoValue);
        // A failed row gives NaN for every quantity, even if its fields held numbers.
        values[std::size_t(row.id)] = r.ok ? v : NoValue;
    }
}

} // namespace readings
