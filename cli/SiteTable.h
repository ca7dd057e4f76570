#pragma once
// The views of the site list that `list` prints: an aligned table of the grid's nine columns for
// a terminal, the same columns tab-separated for a pipe, or one JSON object a site.

#include <nlohmann/json.hpp>
#include <ostream>

namespace ardentia {
class SiteDataset;
}

namespace ardentia::cli {

// Widest a table column grows, in terminal columns; longer texts end in "…".
inline constexpr int kMaxTableColumnWidth = 48;

// Title line and one line a site, the columns padded to their widest shown text.
void PrintAlignedTable(const SiteDataset& list, std::ostream& out);

// Title line and one line a site, the shown texts separated by tabs. Tabs and line breaks inside
// a text become blanks, so that every site stays one line.
void PrintTabSeparated(const SiteDataset& list, std::ostream& out);

// The thirteen columns of row by name, null for no value, id as a number, checkdate as stored
// ("YYYY-MM-DD HH:MM:SS").
nlohmann::ordered_json SiteJson(const SiteDataset& list, int row);

// Number of terminal columns a UTF-8 text takes.
int DisplayWidth(std::string_view utf8);

} // namespace ardentia::cli
