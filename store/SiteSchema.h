#pragma once
// The table siteinfo: its thirteen columns, the limits each one holds, and the statement that
// creates it. The programs never create the table; the database maker (and later the command-line
// program's init) do, from the text kept here.

#include <array>
#include <filesystem>
#include <string_view>

namespace ardentia {

// The columns in table order; the values index SiteDataset's rows.
enum class SiteColumn {
    id,
    sitename,
    siteurl,
    sitedesc,
    state,
    checkdate,
    sponsor,
    licence_no,
    sitename_ba,
    siteurl_ba,
    is_register,
    siteIP,
    siteAddr,
};

inline constexpr int kSiteColumnCount = 13;

enum class ColumnKind {
    AutoNumber, // integer key given by the database; read-only for the program
    Text,       // text of at most maxChars characters
    Memo,       // text without limit
    DateTime,   // "YYYY-MM-DD HH:MM:SS"
};

struct SiteColumnInfo {
    std::string_view name;
    ColumnKind kind;
    int maxChars; // Text only; 0 for the other kinds
};

inline constexpr std::array<SiteColumnInfo, kSiteColumnCount> kSiteColumns{{
    {"id", ColumnKind::AutoNumber, 0},
    {"sitename", ColumnKind::Text, 255},
    {"siteurl", ColumnKind::Text, 255},
    {"sitedesc", ColumnKind::Memo, 0},
    {"state", ColumnKind::Text, 50},
    {"checkdate", ColumnKind::DateTime, 0},
    {"sponsor", ColumnKind::Memo, 0},
    {"licence_no", ColumnKind::Text, 255},
    {"sitename_ba", ColumnKind::Memo, 0},
    {"siteurl_ba", ColumnKind::Memo, 0},
    {"is_register", ColumnKind::Text, 255},
    {"siteIP", ColumnKind::Text, 255},
    {"siteAddr", ColumnKind::Memo, 0},
}};

inline constexpr std::string_view kSiteTableName = "siteinfo";

inline const SiteColumnInfo& ColumnInfo(SiteColumn column) {
    return kSiteColumns[static_cast<int>(column)];
}

// Index of the column with this name, compared without regard to ASCII case as SQL does; -1 when
// there is none.
int FindSiteColumn(std::string_view name);

// Number of characters of a UTF-8 text (every byte that does not continue a sequence counts).
int CountUtf8Chars(std::string_view utf8);

// True when text is a date and time as checkdate stores it: "YYYY-MM-DD HH:MM:SS", a real date.
bool IsCheckDateText(std::string_view text);

// The CREATE TABLE statement of siteinfo. Text(n) columns carry a CHECK on their length in
// characters, checkdate one on its form, so that other writers (scratch statements, other
// programs) cannot store what the list would refuse.
extern const std::string_view kCreateSiteTableSql;

// Creates a new SQLite file holding the empty table siteinfo. Refuses (Error) when anything exists
// at the path already; a file half made is removed again.
void CreateSiteDatabaseFile(const std::filesystem::path& file);

} // namespace ardentia
