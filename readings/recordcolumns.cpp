/*
 * Builds the ordered column table once and answers questions about it: the header row and the
 * position of a name. The eight fixed columns come first and further quantities are added behind
 * them, so a count of leading columns is enough to describe a shorter format.
 */
#include "readings/recordcolumns.h"

#include <cstring>

namespace readings {
namespace {

std::vector<RecordColumn> makeColumns()
{
    std::vector<RecordColumn> columns{{"time", ColumnKind::Time},
                                      {"elapsed_s", ColumnKind::Elapsed},
                                      {"address", ColumnKind::Address},
                                      {"temperature_c", ColumnKind::Value, Quantity::Temperature},
                                      {"humidity_rh", ColumnKind::Value, Quantity::Humidity},
                                      {"status", ColumnKind::Status},
                                      {"response_ms", ColumnKind::ResponseMs},
                                      {"reply_hex", ColumnKind::ReplyHex}};
    for (const QuantityRow &row : Quantities) {
        // A quantity whose column name is already in the list, fixed or just added, is not added
        // again.
        bool placed = false;
        for (const RecordColumn &column : columns)
            placed = placed || std::strcmp(column.name, row.column) == 0;
        if (!placed)
            columns.push_back({row.column, ColumnKind::Value, row.id});
    }
    return columns;
}

} // namespace

const std::vector<RecordColumn> &recordColumns()
{
    // Built at the first call and kept for the whole run, so references and name pointers taken
    // from it stay good.
    static const std::vector<RecordColumn> columns = makeColumns();
    return columns;
}

QByteArray recordHeaderRow(int count)
{
    const std::vector<RecordColumn> &columns = recordColumns();
    // A negative count means every column, and one beyond the table is cut to its size.
    const std::size_t n = count < 0 ? columns.size() : std::min(columns.size(), std::size_t(count));
    QByteArray row;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            row += ',';
        row += columns[i].name;
    }
    return row;
}

int recordColumnIndex(const char *name)
{
    const std::vector<RecordColumn> &columns = recordColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (std::strcmp(columns[i].name, name) == 0)
            return int(i);
    }
    return -1;
}

} // namespace readings
