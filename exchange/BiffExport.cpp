// The .xls export's bytes: the title row and one row per record as BIFF records.
#include "exchange/BiffWriter.h"
#include "exchange/SiteExport.h"
#include "store/CheckDateShown.h"
#include "text/Error.h"

#include <cstdint>

namespace ardentia {

namespace {

// Bytes gathered before they go to the sink.
constexpr std::size_t kFlushBytes = 1 << 20;

// Writes one data cell, choosing the record by the column's kind. An absent or empty value becomes
// a BLANK, so an empty cell is never a zero-length label. An Integer that fits 30 signed bits
// becomes an RK; a larger one becomes a NUMBER (600000000 is above 2^29 = 536870912, so it is a
// NUMBER). A value that does not parse as its kind is written as a text label.
void AddCell(BiffWriter& out, std::uint16_t row, std::uint16_t column, ExportKind kind,
             std::optional<std::string_view> value) {
    if (!value || value->empty())
        return out.blank(row, column);
    switch (kind) {
    case ExportKind::Integer:
        if (const auto v = ExportInteger(*value)) {
            if (BiffWriter::fitsRk(*v))
                return out.rk(row, column, static_cast<std::int32_t>(*v));
            return out.number(row, column, static_cast<double>(*v));
        }
        break; // not an integer after all: written as its text
    case ExportKind::Number:
        if (const auto v = ExportNumber(*value))
            return out.number(row, column, *v);
        break;
    case ExportKind::DateTime:
        // Date-times are never numeric cells: they are written as the text ShownCheckDate gives
        // for the stored value.
        return out.labelUtf8(row, column, ShownCheckDate(*value));
    case ExportKind::Text:
        break;
    }
    out.labelUtf8(row, column, *value);
}

} // namespace

// The record limit is checked first, so a list over both limits reports its records.
void CheckBiffLimits(std::size_t columnCount, std::size_t recordCount) {
    if (recordCount > kMaxExportRecords)
        throw Error("列表共有 " + std::to_string(recordCount) + " 条记录，Excel 工作表最多容纳 " +
                    std::to_string(kMaxExportRecords) + " 条，未导出。");
    if (columnCount > kMaxExportColumns)
        throw Error("共有 " + std::to_string(columnCount) + " 列，Excel 工作表最多容纳 " +
                    std::to_string(kMaxExportColumns) + " 列，未导出。");
}

void BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                     const ExportValueReader& value,
                     const std::function<void(std::string_view)>& sink) {
    // The limits are checked before anything reaches the sink, so a rejected list produces no
    // bytes at all.
    CheckBiffLimits(columns.size(), recordCount);
    std::string bytes;
    // The extra 64 KiB leaves room for the row that crosses the threshold, because a flush happens
    // only after a whole row.
    bytes.reserve(kFlushBytes + (1 << 16));
    BiffWriter out(bytes);
    // Hands the gathered bytes to sink once they reach kFlushBytes (1 MiB), or whenever always is
    // set. Each piece therefore ends at a row boundary.
    const auto flush = [&](bool always) {
        if (always || bytes.size() >= kFlushBytes) {
            sink(bytes);
            bytes.clear();
        }
    };

    out.bof();
    // Row 0 holds the titles, so record r lands in row r + 1.
    for (std::size_t c = 0; c < columns.size(); ++c)
        out.labelUtf8(0, static_cast<std::uint16_t>(c), columns[c].title);
    // With no columns, no record rows are written and the stream is just BOF, titles (none) and
    // EOF.
    for (std::size_t r = 0; r < recordCount && !columns.empty(); ++r) {
        const auto row = static_cast<std::uint16_t>(r + 1);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto column = static_cast<std::uint16_t>(c);
            // A column with no field is always blank, and its value is never read.
            if (columns[c].field.empty())
                out.blank(row, column);
            else
                AddCell(out, row, column, columns[c].kind, value(r, c));
        }
        flush(false);
    }
    out.eof();
    // This final flush always passes at least the EOF record.
    flush(true);
}

// Gathers every piece into one string, for callers that want the whole file in memory.
std::string BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                            const ExportValueReader& value) {
    std::string bytes;
    BuildSiteExport(columns, recordCount, value,
                    [&](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

} // namespace ardentia
