// The .xls export's bytes: the title row and one row per record as BIFF records, built a block of
// rows at a time.
#include "store/BiffWriter.h"
#include "store/CheckDateShown.h"
#include "store/GbkCut.h"
#include "store/SiteExport.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace ardentia {

namespace {

// Rows converted to GBK together: one conversion call costs more than the texts of a row.
constexpr std::size_t kBlockRows = 512;
// Bytes gathered before they go to the sink.
constexpr std::size_t kFlushBytes = 1 << 20;

template <typename T> std::optional<T> ParseWhole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Whether every byte is a character of 7-bit ASCII other than NUL: such a text is the same in
// UTF-8 and GBK.
bool IsPlainAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) - 1u >= 0x7Fu)
            return false;
    return true;
}

// One block of rows: what each cell becomes, its texts gathered in UTF-8 with a NUL after each
// and converted to GBK in one call. A NUL is a character of its own in both forms, so the
// converted texts part where the gathered ones did.
class Block {
public:
    void clear() {
        m_cells.clear();
        m_utf8.clear();
        m_odd.clear();
        m_ascii.clear();
        m_asciiEnds.clear();
    }

    void blank() { m_cells.push_back({Kind::Blank, 0}); }
    void rk(std::int32_t value) { m_cells.push_back({Kind::Rk, static_cast<double>(value)}); }
    void number(double value) { m_cells.push_back({Kind::Number, value}); }
    void label(std::string_view utf8) {
        if (IsPlainAscii(utf8)) {
            // The same bytes in GBK: kept as they are, with no conversion.
            m_cells.push_back({Kind::AsciiLabel, static_cast<double>(m_ascii.size())});
            m_ascii.append(utf8);
            m_asciiEnds.push_back(m_ascii.size());
            return;
        }
        if (utf8.find('\0') != std::string_view::npos) {
            // A NUL inside would part the text: converted on its own.
            m_cells.push_back({Kind::OwnLabel, static_cast<double>(m_odd.size())});
            m_odd.push_back(Utf8ToGbk(utf8));
            return;
        }
        m_cells.push_back({Kind::Label, 0});
        m_utf8.append(utf8);
        m_utf8.push_back('\0');
    }

    // Writes the block's cells, row after row of width cells, the first in row firstRow.
    void write(BiffWriter& out, std::size_t firstRow, std::size_t width) {
        const std::string gbk = m_utf8.empty() ? std::string() : Utf8ToGbk(m_utf8);
        std::size_t at = 0;
        std::size_t ascii = 0;
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            const auto row = static_cast<std::uint16_t>(firstRow + i / width);
            const auto column = static_cast<std::uint16_t>(i % width);
            const Cell& cell = m_cells[i];
            switch (cell.kind) {
            case Kind::Blank:
                out.blank(row, column);
                break;
            case Kind::Rk:
                out.rk(row, column, static_cast<std::int32_t>(cell.number));
                break;
            case Kind::Number:
                out.number(row, column, cell.number);
                break;
            case Kind::Label: {
                const std::size_t end = gbk.find('\0', at);
                const std::string_view text(gbk.data() + at, end - at);
                at = end + 1;
                out.label(row, column, CutGbkText(text, BiffWriter::kMaxLabelBytes));
                break;
            }
            case Kind::AsciiLabel: {
                const auto begin = static_cast<std::size_t>(cell.number);
                out.label(row, column,
                          CutGbkText(std::string_view(m_ascii).substr(
                                         begin, m_asciiEnds[ascii++] - begin),
                                     BiffWriter::kMaxLabelBytes));
                break;
            }
            case Kind::OwnLabel:
                out.label(row, column,
                          CutGbkText(m_odd[static_cast<std::size_t>(cell.number)],
                                     BiffWriter::kMaxLabelBytes));
                break;
            }
        }
    }

private:
    enum class Kind { Blank, Rk, Number, Label, AsciiLabel, OwnLabel };
    struct Cell {
        Kind kind;
        double number; // the value; for AsciiLabel where it starts in m_ascii, for OwnLabel the
                       // index in m_odd
    };
    std::vector<Cell> m_cells;
    std::string m_utf8;
    std::vector<std::string> m_odd;
    std::string m_ascii;                 // the plain ASCII texts end to end
    std::vector<std::size_t> m_asciiEnds; // where each of them ends
};

void AddCell(Block& block, ExportKind kind, std::optional<std::string_view> value) {
    if (!value || value->empty())
        return block.blank();
    switch (kind) {
    case ExportKind::Integer:
        if (const auto v = ParseWhole<std::int64_t>(*value)) {
            if (BiffWriter::fitsRk(*v))
                return block.rk(static_cast<std::int32_t>(*v));
            return block.number(static_cast<double>(*v));
        }
        break; // not an integer after all: written as its text
    case ExportKind::Number:
        if (const auto v = ParseWhole<double>(*value))
            return block.number(*v);
        break;
    case ExportKind::DateTime:
        return block.label(ShownCheckDate(*value));
    case ExportKind::Text:
        break;
    }
    block.label(*value);
}

} // namespace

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
    CheckBiffLimits(columns.size(), recordCount);
    std::string bytes;
    bytes.reserve(kFlushBytes + (1 << 16));
    BiffWriter out(bytes);
    const auto flush = [&](bool always) {
        if (always || bytes.size() >= kFlushBytes) {
            sink(bytes);
            bytes.clear();
        }
    };

    out.bof();
    Block block;
    for (const ExportColumn& column : columns)
        block.label(column.title);
    block.write(out, 0, columns.size());
    for (std::size_t first = 0; first < recordCount && !columns.empty(); first += kBlockRows) {
        const std::size_t end = std::min(recordCount, first + kBlockRows);
        block.clear();
        for (std::size_t r = first; r < end; ++r)
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].field.empty())
                    block.blank();
                else
                    AddCell(block, columns[c].kind, value(r, c));
            }
        block.write(out, first + 1, columns.size());
        flush(false);
    }
    out.eof();
    flush(true);
}

std::string BuildSiteExport(const std::vector<ExportColumn>& columns, std::size_t recordCount,
                            const ExportValueReader& value) {
    std::string bytes;
    BuildSiteExport(columns, recordCount, value,
                    [&](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

} // namespace ardentia
