#pragma once
// Cutting the filing result out of the registry's answer page: the row marker, then five cells,
// all found with FindText and cut with SliceText, byte for byte (GBK).

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

inline constexpr std::string_view kResultRowMarker =
    "<tr bgcolor=\"#FFFFFF\" class=\"t01\" onMouseOver=\"OnTrMouseOver(this)\" "
    "onMouseOut=\"OnTrMouseOut(this)\">";
inline constexpr std::string_view kLeftCellTag = "<td align=\"left\">";
inline constexpr std::string_view kCentreCellTag = "<td align=\"center\">";
inline constexpr std::string_view kCellEndTag = "</td>";

// The five result cells, each exactly the bytes between its tags: not trimmed, entities and
// inner tags left as they are.
struct FilingCells {
    std::string sponsor;    // cell 1
    std::string licenceNo;  // cell 2
    std::string siteName;   // cell 3
    std::string siteUrl;    // cell 4
    std::string isRegister; // cell 5, the filing state
};

// The cells of the page's first result row; nullopt when the page holds no row marker. Cells
// before the row's first left-aligned cell are skipped. A row cut short or missing its tags
// gives empty or partial cells, never a read outside the page.
std::optional<FilingCells> ExtractFilingResult(std::string_view page);

} // namespace ardentia
