#include "check/FilingResult.h"

#include "text/TextUtils.h"

namespace ardentia {

namespace {

long long len(std::string_view text) {
    return static_cast<long long>(text.size());
}

// The cell opened by tag at the first occurrence of tag, closed by the first "</td>" of s (which
// may come before the tag: the cell is then empty).
std::string cutCell(const std::string& s, std::string_view tag) {
    const long long b = FindText(tag, s);
    const long long e = FindText(kCellEndTag, s);
    return SliceText(s, b + len(tag), e - b - len(tag));
}

} // namespace

std::optional<FilingCells> ExtractFilingResult(std::string_view page) {
    const long long m = FindText(kResultRowMarker, page);
    if (m == 0)
        return std::nullopt;
    std::string s = SliceText(page, m, len(page));
    s = SliceText(s, FindText(kLeftCellTag, s), len(s));

    FilingCells cells;
    for (std::string* cell : {&cells.sponsor, &cells.licenceNo, &cells.siteName, &cells.siteUrl}) {
        *cell = cutCell(s, kLeftCellTag);
        s = SliceText(s, FindText(kCellEndTag, s) + len(kCellEndTag), len(s));
    }
    cells.isRegister = cutCell(s, kCentreCellTag);
    return cells;
}

} // namespace ardentia
