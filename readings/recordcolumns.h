#pragma once

#include "readings/quantities.h"

#include <QByteArray>

#include <vector>

// The record's columns, one table for the writer, the reader and the bench.
namespace readings {

enum class ColumnKind
{
    Time,
    Elapsed,
    Address,
    Value, // a quantity of the table
    Status,
    ResponseMs,
    ReplyHex
};

struct RecordColumn
{
    const char *name;
    ColumnKind kind;
    Quantity quantity = Quantity::Temperature; // for a Value
};

// The columns of the format before derived quantities came; a record with
// just these is still added to in its own columns.
inline constexpr int PreviousColumnCount = 8;

// time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,
// reply_hex, then every other quantity of the table in its order, so an
// older reader's columns keep their places.
const std::vector<RecordColumn> &recordColumns();

// The header row of the first `count` columns (all of them by default).
QByteArray recordHeaderRow(int count = -1);

// The column of that name; -1 when there is none.
int recordColumnIndex(const char *name);

} // namespace readings
