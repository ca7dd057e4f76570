#pragma once
// The cells of a sheet or of a delimited text file as they are read, before their columns are
// known: rows in file order, each holding its non-empty cells in column order. Readers hand rows
// to a sink one at a time, so that what a file holds is kept only as far as it is needed, and
// every cell is cut to what an import keeps as soon as it is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

struct ImportCell {
    std::uint32_t column = 0; // counted from 0
    std::string text;         // UTF-8, cut by CutImportCell
};
using ImportRow = std::vector<ImportCell>;
using ImportRows = std::vector<ImportRow>;

// Takes the rows of a table in file order; it may move the cells out of each row. Throws Error
// to stop the reading.
class ImportRowSink {
public:
    virtual ~ImportRowSink() = default;
    virtual void row(ImportRow& row) = 0;
};

// A sink that keeps every row, for small tables and tests.
class ImportRowCollector : public ImportRowSink {
public:
    void row(ImportRow& row) override { rows.push_back(std::move(row)); }
    ImportRows rows;
};

// The text of a number cell: an integer as its digits, other numbers in the shortest form that
// reads back as the same value.
std::string ImportNumberText(double value);

// The cut of a UTF-8 cell: at most as much as 255 bytes of its GBK text hold, never splitting a
// character. Characters GBK cannot hold count as one byte and are kept.
std::string CutImportCell(std::string_view utf8);
// The same in place; most cells are short and stay as they are.
void CutImportCellText(std::string& utf8);

// The most bytes of a cell's text a reader needs to gather for its cut: 255 characters, each of up
// to four bytes, or as an .xlsx escape of a surrogate pair, "_xD83D__xDE00_", of fourteen (with
// room to spare). The rest of a longer text is passed over as it is read.
inline constexpr std::size_t kImportCellReadLimit = 4096;

// Appends a piece of a cell's text as it is read, up to kImportCellReadLimit bytes in all.
inline void AppendCellText(std::string& text, std::string_view piece) {
    if (text.size() < kImportCellReadLimit)
        text.append(piece.substr(0, kImportCellReadLimit - text.size()));
}

} // namespace ardentia
