/*
 * Formats an alarm event as text, either as a CSV row for the events file or as a sentence for
 * people. Both forms share stateText() and number(), so a state or value reads the same in each.
 */
#include "alarms/alarmevent.h"

#include "readings/rowfile.h"
#include "readings/timetext.h"

#include <QLocale>

namespace alarmevent {

QString stateText(AlarmEvent::State state)
{
    return state == AlarmEvent::State::Raised ? QStringLiteral("raised")
                                              : QStringLiteral("cleared");
}

QString number(double value)
{
    // Shortest text that reads back as the same double; never a locale's comma.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The column order must match HeaderRow. An event without a value still gets its comma, leaving an
// empty field so that threshold stays in the sixth column.
QByteArray csvRow(const AlarmEvent &event)
{
    QByteArray row;
    row += readings::isoLocalTime(event.time).toLatin1() + ',';
    row += QByteArray::number(event.address) + ',';
    row += rowfile::csvField(event.rule.toUtf8()) + ',';
    row += stateText(event.state).toLatin1() + ',';
    if (event.value)
        row += number(*event.value).toLatin1();
    row += ',';
    row += number(event.threshold).toLatin1();
    return row;
}

QString line(const AlarmEvent &event)
{
    const QString start = QStringLiteral("%1 address %2: %3 %4")
                              .arg(readings::isoLocalTime(event.time))
                              .arg(event.address)
                              .arg(event.rule, stateText(event.state));
    const QString value = event.value ? number(*event.value) : QStringLiteral("?");
    if (event.stale)
        return start + QStringLiteral(", no ok reading for %1 s (limit %2 s)")
                           .arg(value, number(event.threshold));
    return start + QStringLiteral(" at %1 (threshold %2)").arg(value, number(event.threshold));
}

} // namespace alarmevent
