#pragma once

#include "readings/reading.h"
#include "readings/recordheader.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace readings {

// Where readings go: the record, a publisher, a plot. A run holds a list of
// them and gives each the same calls, so a new output is one more entry.
class ReadingSink
{
public:
    virtual ~ReadingSink() = default;

    // The run's metadata, before the first reading; false when this output
    // cannot start (errorString() says why).
    virtual bool start(const RecordHeader &run)
    {
        Q_UNUSED(run);
        return true;
    }
    virtual void take(const Reading &reading) = 0;
    // What is held goes out now.
    virtual void flush() {}
    // The readings given one after the other have ended for now (the
    // logger hands them over in batches); a sink may do now what it would
    // otherwise need a timer for.
    virtual void batchEnded() {}
    // The run is over; whatever is still queued gets its last chance.
    virtual void finish() {}
    // Lines this output adds to the run's summary.
    virtual QStringList summaryLines() const { return {}; }
    virtual QString errorString() const { return {}; }

    // Called when the output fails for good (a record that cannot be
    // written); whoever runs the sinks decides what that ends.
    std::function<void(const QString &message)> failed;
};

} // namespace readings
