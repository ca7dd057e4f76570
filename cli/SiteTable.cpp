/*
 * Renders the site list three ways for the list command and measures the terminal width of UTF-8
 * text. The aligned table and the tab-separated view share gridColumns, which takes titles and
 * columns from the default export columns. They also share shown, which turns a value into its
 * displayed text with control characters blanked. The table also cuts cells with fitWidth and pads
 * them by DisplayWidth, which decodes code points with nextCodePoint and sums their wcwidth, so
 * widths follow LC_CTYPE, which main sets to C.UTF-8. SiteJson instead walks every dataset column
 * with its stored value.
 */
#include "cli/SiteTable.h"

#include "exchange/SiteExport.h"
#include "store/ShownText.h"
#include "store/SiteDataset.h"

#include <cwchar>
#include <vector>

namespace ardentia::cli {

namespace {

// Decodes one UTF-8 sequence at text[i], advancing i; U+FFFD for a broken one.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4, and a continuation byte or 0xF8 and above is 0. For example 0xE4 >> 4 is 0xE, so 3.
    const int len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 0;
    // A bad lead byte or a sequence cut off by the end of the text consumes one byte, so every
    // call advances i.
    if (len == 0 || i + len > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps only the payload bits of the lead byte. For length 3 the mask is 0x7F >> 3 = 0x0F.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh on
        // the next call.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

int codePointWidth(char32_t cp) {
    // wcwidth gives -1 for what it cannot print, which is counted as one column. Zero-width marks
    // stay 0 and wide characters 2.
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

// Control characters would break the line or the alignment: each becomes a blank.
std::string oneLine(std::string text) {
    // Only bytes below 0x20 and 0x7F change. Bytes 0x80 and above are untouched, so multi-byte
    // UTF-8 survives, and tabs and line breaks become blanks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

// The text cut to at most width terminal columns, "…" marking a cut.
std::string fitWidth(const std::string& text, int width) {
    if (DisplayWidth(text) <= width)
        return text;
    std::size_t i = 0, keep = 0;
    int used = 0;
    while (i < text.size()) {
        const char32_t cp = nextCodePoint(text, i);
        const int w = codePointWidth(cp);
        // width - 1 leaves one column for the ellipsis. At width 48, with 46 columns used, a
        // two-column character would need 48 > 47, so the cell ends at 46 columns plus "…".
        if (used + w > width - 1)
            break;
        used += w;
        // keep is the byte offset after the last whole code point kept, so the cut never splits a
        // UTF-8 sequence.
        keep = i;
    }
    return text.substr(0, keep) + "…";
}

struct GridColumn {
    std::string title;
    SiteColumn column;
};

std::vector<GridColumn> gridColumns() {
    std::vector<GridColumn> columns;
    for (const ExportColumn& c : DefaultExportColumns())
        columns.push_back({c.title, static_cast<SiteColumn>(FindSiteColumn(c.field))});
    return columns;
}

std::string shown(const SiteDataset& list, int row, SiteColumn column) {
    return oneLine(ShownSiteText(column, list.value(row, column)));
}

} // namespace

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    std::size_t i = 0;
    while (i < utf8.size())
        width += codePointWidth(nextCodePoint(utf8, i));
    return width;
}

void PrintAlignedTable(const SiteDataset& list, std::ostream& out) {
    const auto columns = gridColumns();
    const int rows = list.rowCount();
    // Row 0 holds the titles, so there are rows + 1 lines.
    std::vector<std::vector<std::string>> cells(rows + 1);
    for (const auto& c : columns)
        cells[0].push_back(c.title);
    for (int r = 0; r < rows; ++r)
        for (const auto& c : columns)
            cells[r + 1].push_back(fitWidth(shown(list, r, c.column), kMaxTableColumnWidth));

    // Widths come from the already cut cells, so only a title can make a column wider than
    // kMaxTableColumnWidth.
    std::vector<int> widths(columns.size(), 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(line[c]));

    for (const auto& line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size())
                text.append(widths[c] - DisplayWidth(line[c]) + 2, ' ');
        }
        // No blanks at the end of a line whose last cells are empty.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    }
}

void PrintTabSeparated(const SiteDataset& list, std::ostream& out) {
    const auto columns = gridColumns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        out << (c ? "\t" : "") << columns[c].title;
    out << '\n';
    for (int r = 0; r < list.rowCount(); ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c)
            out << (c ? "\t" : "") << shown(list, r, columns[c].column);
        out << '\n';
    }
}

nlohmann::ordered_json SiteJson(const SiteDataset& list, int row) {
    nlohmann::ordered_json site;
    for (int c = 0; c < kSiteColumnCount; ++c) {
        const auto column = static_cast<SiteColumn>(c);
        // Keys are the dataset's column names, in column order, since ordered_json keeps insertion
        // order.
        const auto name = std::string(ColumnInfo(column).name);
        const auto value = list.value(row, column);
        // An absent value becomes JSON null. id is given as a number from idAt, and every other
        // column as its stored text.
        if (!value)
            site[name] = nullptr;
        else if (column == SiteColumn::id)
            site[name] = list.idAt(row);
        else
            site[name] = std::string(*value);
    }
    return site;
}

} // namespace ardentia::cli
