/*
 * Turns a site list into a one-sheet Excel file, either BIFF (.xls) built here or .xlsx through
 * WriteSiteXlsx. ExportSiteList maps each column's field name to a dataset column and passes a
 * reader lambda to the chosen writer. BuildSiteExport writes a title row, then one row per record,
 * picking each cell's record type from its column's kind. WriteSiteExport builds the whole byte
 * stream in memory before it replaces the target file.
 */
#include "store/SiteExport.h"

#include "store/BiffWriter.h"
#include "store/CheckDateShown.h"
#include "store/GbkCut.h"
#include "store/ReplacingFile.h"
#include "store/SiteDataset.h"
#include "store/XlsxExport.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <charconv>
#include <cstdint>

namespace ardentia {

namespace {

// One LABEL cell of a UTF-8 text.
void writeLabel(BiffWriter& out, std::uint16_t row, std::uint16_t column, std::string_view utf8) {
    // The text is converted to GBK first and then cut, so the byte limit of a label applies to the
    // GBK bytes.
    const std::string gbk = Utf8ToGbk(utf8);
    out.label(row, column, CutGbkText(gbk, BiffWriter::kMaxLabelBytes));
}

// Only text that is a number from start to end is accepted: "12a", " 12", or a value out of range
// for T gives nullopt.
template <typename T> std::optional<T> parseWhole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void writeCell(BiffWriter& out, std::uint16_t row, std::uint16_t column, ExportKind kind,
               std::optional<std::string_view> value) {
    // A missing value and an empty one both become a blank cell.
    if (!value || value->empty()) {
        out.blank(row, column);
        return;
    }
    switch (kind) {
    case ExportKind::Integer:
        if (const auto v = parseWhole<std::int64_t>(*value)) {
            // An integer that fitsRk accepts goes out as a compact RK record; a larger one goes
            // out as a double NUMBER.
            if (BiffWriter::fitsRk(*v))
                out.rk(row, column, static_cast<std::int32_t>(*v));
            else
                out.number(row, column, static_cast<double>(*v));
            return;
        }
        break; // not an integer after all: written as its text
    case ExportKind::Number:
        // For example, "3.5" in an Integer column fails the whole-text parse there and is written
        // as a label, but here it becomes a number.
        if (const auto v = parseWhole<double>(*value)) {
            out.number(row, column, *v);
            return;
        }
        break;
    case ExportKind::DateTime:
        // Dates are always written as shown text, never as numeric cells.
        writeLabel(out, row, column, ShownCheckDate(*value));
        return;
    case ExportKind::Text:
        break;
    }
    writeLabel(out, row, column, *value);
}

} // namespace

// Built once on first use; each entry holds a header title, the siteinfo field it reads, the cell
// kind and a number.
const std::vector<ExportColumn>& DefaultExportColumns() {
    static const std::vector<ExportColumn> columns{
        {"序号", "id", ExportKind::Integer, 56},
        {"网站名称", "sitename", ExportKind::Text, 146},
        {"网站地址URL", "sitedesc", ExportKind::Text, 193},
        {"主办单位", "sponsor", ExportKind::Text, 100},
        {"备案/许可证号", "licence_no", ExportKind::Text, 119},
        {"是否备案", "is_register", ExportKind::Text, 70},
        {"IP地址", "siteIP", ExportKind::Text, 104},
        {"IP所在位置", "siteAddr", ExportKind::Text, 100},
        {"上次检查日期", "checkdate", ExportKind::DateTime, 96},
    };
    return columns;
}

std::string BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                            const ExportValueReader& value) {
    // Both limits are checked before any bytes are built, so a refused list produces no output at
    // all.
    if (recordCount > kMaxExportRecords)
        throw Error("列表共有 " + std::to_string(recordCount) + " 条记录，Excel 工作表最多容纳 " +
                    std::to_string(kMaxExportRecords) + " 条，未导出。");
    if (columns.size() > kMaxExportColumns)
        throw Error("共有 " + std::to_string(columns.size()) + " 列，Excel 工作表最多容纳 " +
                    std::to_string(kMaxExportColumns) + " 列，未导出。");

    std::string bytes;
    // A rough guess of 24 bytes per cell, header row included: for 100 records and 9 columns, 64 +
    // 101 × 9 × 24 = 21880 bytes.
    bytes.reserve(64 + (recordCount + 1) * columns.size() * 24);
    BiffWriter out(bytes);
    out.bof();
    for (std::size_t c = 0; c < columns.size(); ++c)
        writeLabel(out, 0, static_cast<std::uint16_t>(c), columns[c].title);
    for (std::size_t r = 0; r < recordCount; ++r) {
        // Row 0 holds the titles, so record r goes to row r + 1.
        const auto row = static_cast<std::uint16_t>(r + 1);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto column = static_cast<std::uint16_t>(c);
            // A column without a field still gets its title, but it is blank in every record row
            // and the reader is never asked for it.
            if (columns[c].field.empty())
                out.blank(row, column);
            else
                writeCell(out, row, column, columns[c].kind, value(r, c));
        }
    }
    out.eof();
    return bytes;
}

void WriteSiteExport(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                     std::size_t recordCount, const ExportValueReader& value) {
    // Everything is built before the file is touched: a refused list leaves any old file as it is.
    const std::string bytes = BuildSiteExport(columns, recordCount, value);
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

std::optional<ExportFormat> ExportFormatOf(const std::filesystem::path& file) {
    // Only ASCII letters are lowered, so ".XLS" and ".Xlsx" are recognised; a missing extension or
    // ".csv" gives nullopt.
    std::string extension = file.extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension == ".xls")
        return ExportFormat::Xls;
    if (extension == ".xlsx")
        return ExportFormat::Xlsx;
    return std::nullopt;
}

void ExportSiteList(const SiteDataset& list, const std::filesystem::path& path,
                    const std::vector<ExportColumn>& columns, ExportFormat format) {
    if (!list.isOpen())
        throw Error("网站列表没有打开，无法导出。");
    std::vector<int> fields;
    for (const ExportColumn& column : columns) {
        // fields runs parallel to columns: -1 for a column without a field, otherwise the dataset
        // column the reader will ask for.
        const int field = column.field.empty() ? -1 : FindSiteColumn(column.field);
        if (!column.field.empty() && field < 0)
            throw Error("网站列表中没有“" + column.field + "”列，无法导出。");
        fields.push_back(field);
    }
    int records = list.recordCount();
    if (list.state() == DatasetState::Inserting)
        --records; // the pending new record, last in the list, is not stored yet
    // Captures list and fields by reference, so it is only valid during the write call below.
    const ExportValueReader value = [&](std::size_t record, std::size_t column) {
        return list.value(static_cast<int>(record), fields[column]);
    };
    // Any format other than Xlsx takes the BIFF path.
    if (format == ExportFormat::Xlsx)
        WriteSiteXlsx(path, columns, static_cast<std::size_t>(records), value);
    else
        WriteSiteExport(path, columns, static_cast<std::size_t>(records), value);
}

} // namespace ardentia
