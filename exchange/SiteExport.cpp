/*
 * Exports the site list to an .xls or .xlsx file. Each export column names a site column, and
 * ExportFields resolves those names before anything is written, so an unknown name throws while
 * any old file is still untouched. ExportSiteList checks that the list is open, counts only stored
 * records and hands a reader for each record and column to the writer for the chosen format. The
 * .xls path writes through a ReplacingFile, so the target changes only at commit.
 */
#include "exchange/SiteExport.h"

#include "exchange/ReplacingFile.h"
#include "exchange/XlsxExport.h"
#include "store/SiteDataset.h"
#include "text/Error.h"

#include <charconv>

namespace ardentia {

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

std::vector<int> ExportFields(const std::vector<ExportColumn>& columns) {
    std::vector<int> fields;
    for (const ExportColumn& column : columns) {
        // An empty field gives -1, for a column that takes no site column; a named field that the
        // list lacks throws Error.
        const int field = column.field.empty() ? -1 : FindSiteColumn(column.field);
        if (!column.field.empty() && field < 0)
            throw Error("网站列表中没有“" + column.field + "”列，无法导出。");
        fields.push_back(field);
    }
    return fields;
}

namespace {

// The whole text must be consumed: "12" gives 12, but "12a", " 12", "+12" and out-of-range values
// give nullopt.
template <typename T> std::optional<T> ParseWhole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> ExportInteger(std::string_view text) {
    return ParseWhole<std::int64_t>(text);
}

std::optional<double> ExportNumber(std::string_view text) {
    return ParseWhole<double>(text);
}

void WriteSiteExport(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                     std::size_t recordCount, const ExportValueReader& value) {
    // The list is checked before the file is touched: a refused list leaves any old file as it
    // is. The bytes then go out block by block.
    CheckBiffLimits(columns.size(), recordCount);
    // If BuildSiteExport throws, the ReplacingFile destructor removes the temporary file and the
    // target is left as it was.
    ReplacingFile file(path);
    BuildSiteExport(columns, recordCount, value,
                    [&](std::string_view bytes) { file.write(bytes); });
    file.commit();
}

std::optional<ExportFormat> ExportFormatOf(const std::filesystem::path& file) {
    // The extension is lower-cased for ASCII letters only, so "List.XLSX" gives Xlsx; any other
    // extension, or none, gives nullopt.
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
    const std::vector<int> fields = ExportFields(columns);
    int records = list.recordCount();
    // Subtracting one assumes the pending record is the last, so the stored records still run from
    // 0 to records - 1.
    if (list.state() == DatasetState::Inserting)
        --records; // the pending new record, last in the list, is not stored yet
    // The reader keeps references to list and fields, so it may only be called while this call
    // runs; column indexes fields in the same order as columns.
    const ExportValueReader value = [&](std::size_t record, std::size_t column) {
        return list.value(static_cast<int>(record), fields[column]);
    };
    if (format == ExportFormat::Xlsx)
        WriteSiteXlsx(path, columns, static_cast<std::size_t>(records), value);
    else
        WriteSiteExport(path, columns, static_cast<std::size_t>(records), value);
}

} // namespace ardentia
