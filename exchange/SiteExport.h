#pragma once
// Export of the site list as an Excel worksheet: a bare stream of BIFF records with a title row
// and one row per record, the cells following the columns the caller gives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class SiteDatabase;
class SiteDataset;

// How a column's values are written.
enum class ExportKind {
    Integer,  // RK, or NUMBER when the integer needs more than 30 bits
    Number,   // NUMBER
    Text,     // LABEL of the stored text, unchanged
    DateTime, // LABEL of the shown date and time (ShownCheckDate)
};

struct ExportColumn {
    std::string title; // UTF-8
    std::string field; // column name; empty: no column bound, every cell BLANK
    ExportKind kind = ExportKind::Text;
    int width = 0; // in pixels, as the grid shows it; 0: the grid's default width for the field
};

// The two kinds of Excel file the list is exported to.
enum class ExportFormat {
    Xls,  // Excel 97-2003: a bare stream of BIFF records, texts in GBK, at most 65,535 records
    Xlsx, // Excel workbook (Office Open XML), texts in Unicode
};

// The format a file name asks for by its extension, .xls or .xlsx in any case; nullopt for any
// other name.
std::optional<ExportFormat> ExportFormatOf(const std::filesystem::path& file);

// A title row and 65,535 rows are all a worksheet of this format holds.
inline constexpr std::size_t kMaxExportRecords = 65535;
inline constexpr std::size_t kMaxExportColumns = 256;

// Each column's field (a SiteColumn, as an int), -1 for a column bound to nothing. Error naming
// the first field that is no column of siteinfo.
std::vector<int> ExportFields(const std::vector<ExportColumn>& columns);

// The value of an Integer column as a number, of a Number column as one: nullopt when the whole
// text is not one, and the cell is then written as its text.
std::optional<std::int64_t> ExportInteger(std::string_view text);
std::optional<double> ExportNumber(std::string_view text);

// The nine columns the grid shows by default, with its titles and widths.
const std::vector<ExportColumn>& DefaultExportColumns();

// The stored value (UTF-8) of one column of one record, both counted from 0; nullopt for no value.
// The view needs to stay valid only until the next call.
using ExportValueReader =
    std::function<std::optional<std::string_view>(std::size_t record, std::size_t column)>;

// Error when there are more records or columns than a sheet of the .xls holds.
void CheckBiffLimits(std::size_t columnCount, std::size_t recordCount);

// The whole .xls file's bytes. Error when there are more records or columns than a sheet holds.
// Texts are written in GBK; one too long for a LABEL is cut at a character boundary. An empty
// text is written as BLANK, like no value.
std::string BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                            const ExportValueReader& value);
// The same bytes handed to sink piece by piece, in order.
void BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                     const ExportValueReader& value,
                     const std::function<void(std::string_view)>& sink);

// Builds the file and writes it to path, replacing any file there only once the new one is
// complete. Error on failure; any earlier file of that name then stays as it was.
void WriteSiteExport(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                     std::size_t recordCount, const ExportValueReader& value);

// Exports every stored record of the list (AdoSiteInfo) in list order, without moving its cursor;
// a pending new record is left out. Error when the list is not open or a column names no column
// of siteinfo; nothing is created then.
void ExportSiteList(const SiteDataset& list, const std::filesystem::path& path,
                    const std::vector<ExportColumn>& columns = DefaultExportColumns(),
                    ExportFormat format = ExportFormat::Xls);

// Exports every record of the table siteinfo in id order, read straight from the database
// rather than through a list: what a program that holds no list (korvane-cli) exports. Error
// when the database cannot be read or a column names no column of siteinfo; nothing is created
// then.
void ExportSiteTable(SiteDatabase& database, const std::filesystem::path& path,
                     const std::vector<ExportColumn>& columns = DefaultExportColumns(),
                     ExportFormat format = ExportFormat::Xls);

} // namespace ardentia
