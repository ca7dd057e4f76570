// The .xls reader: libfreexl for compound documents, our own for the bare BIFF stream.
#include "exchange/XlsImport.h"

#include "exchange/BiffRecords.h"
#include "exchange/CompoundDocument.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <freexl.h>
#include <map>
#include <memory>

namespace ardentia {

namespace {

constexpr std::string_view kCompoundMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

using namespace biff;
constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kWorksheet = 0x0010;

bool IsBof(std::uint16_t type) {
    return type == kBof || type == 0x0409 || type == 0x0209 || type == 0x0009;
}

// Little-endian 16-bit read with no bounds check, so callers first make sure two bytes are there;
// for example, bytes 0x34 0x12 give 0x1234.
std::uint16_t Word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t Dword(std::string_view bytes, std::size_t at) {
    return Word(bytes, at) | static_cast<std::uint32_t>(Word(bytes, at + 2)) << 16;
}

// Bit 1 set means the upper 30 bits are a signed integer, so rk 0x0000000A gives 2; otherwise they
// are the top 30 bits of a double whose low 32 bits are zero. Bit 0 then divides by 100, so
// 0x0000000B gives 0.02.
double RkValue(std::uint32_t rk) {
    double value;
    if (rk & 2)
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    else
        value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    return (rk & 1) ? value / 100 : value;
}

Error BrokenStream(const std::string& why) {
    return Error("BIFF 数据流已损坏：" + why);
}

// A BIFF8 LABEL's text: 16-bit count of characters, a flags byte, then one byte (the low byte of
// UTF-16) or two a character.
std::string Biff8Text(std::string_view data) {
    if (data.size() < 3)
        throw BrokenStream("LABEL 记录太短");
    // Count is in characters, not bytes: with the wide flag (bit 0 of the flags byte) each takes
    // two bytes, so the size check doubles it.
    const std::size_t count = Word(data, 0);
    const bool wide = data[2] & 1;
    const std::string_view chars = data.substr(3);
    if (chars.size() < count * (wide ? 2 : 1))
        throw BrokenStream("LABEL 记录的文字超出记录");
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = wide ? Word(chars, 2 * i) : static_cast<unsigned char>(chars[i]);
        // A high surrogate followed by a low one joins into one code point: 0xD83D then 0xDE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired one of either half becomes
        // U+FFFD below.
        if (wide && c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            const std::uint32_t low = Word(chars, 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        // The code point is written as UTF-8 by hand: 0x4E2D gives the three bytes E4 B8 AD.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- compound documents, through libfreexl ------------------------------------------------

struct FreexlCloser {
    void operator()(const void* handle) const { freexl_close(handle); }
};

// Maps a libfreexl error code to the Chinese reason shown to the user; any other code keeps its
// number in the text.
std::string FreexlReason(int code) {
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return "文件不存在";
    case FREEXL_INSUFFICIENT_MEMORY:
        return "内存不足";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return "复合文档中没有工作簿";
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER:
        return "工作簿的文字编码无法读取";
    default:
        return "复合文档或其中的工作簿已损坏（libfreexl 错误 " + std::to_string(code) + "）";
    }
}

// libfreexl lays out a grid of every cell a worksheet's DIMENSION record claims (16 bytes a cell,
// for every worksheet of the workbook) before it reads one; a file of a few kilobytes can claim
// 65,536 x 256 cells. Claims past this (a sheet of 65,536 rows and 64 columns) are refused.
constexpr std::uint64_t kMaxClaimedCells = std::uint64_t{1} << 22;

// Summed claims across every DIMENSION record, plus the single largest claim, kept only so the
// error message can name it.
struct Claims {
    std::uint64_t cells = 0;
    std::uint32_t rows = 0;    // of the largest claim
    std::uint32_t columns = 0;
};

// The cells the DIMENSION records of a workbook stream claim: BIFF8's 32-bit rows, the 16-bit
// ones of earlier versions. The walk stops where a record runs past the stream.
void AddClaims(std::string_view stream, Claims& claims) {
    constexpr std::uint16_t kDimension = 0x0200;
    std::size_t at = 0;
    // Each record is a 4-byte header (type, then data length) followed by its data; the walk is
    // forgiving and never throws, since libfreexl will judge the file's soundness later.
    while (stream.size() - at >= 4) {
        const std::uint16_t type = Word(stream, at);
        const std::size_t length = Word(stream, at + 2);
        if (stream.size() - at - 4 < length)
            break;
        const std::string_view data = stream.substr(at + 4, length);
        at += 4 + length;
        if (type != kDimension)
            continue;
        std::uint32_t rows = 0, columns = 0;
        // A record of 14 bytes or more is read with BIFF8's layout (32-bit row count at 4, columns
        // at 10); 8 to 13 bytes use the 16-bit layout (2 and 6); a shorter record claims nothing.
        if (data.size() >= 14) {
            rows = Dword(data, 4);
            columns = Word(data, 10);
        } else if (data.size() >= 8) {
            rows = Word(data, 2);
            columns = Word(data, 6);
        }
        const std::uint64_t cells = std::uint64_t{rows} * columns;
        if (cells > std::uint64_t{claims.rows} * claims.columns) {
            claims.rows = rows;
            claims.columns = columns;
        }
        // Claims add up over all sheets and both stream names, so two sheets of 65,536 × 32
        // together reach the limit of 4,194,304 cells.
        claims.cells += cells;
    }
}

void ReadCompoundRows(const std::filesystem::path& file, std::string_view bytes,
                      ImportRowSink& sink) {
    Claims claims;
    // The claims are checked on the raw bytes before freexl_open, so an oversized claim is refused
    // before libfreexl can allocate its grid.
    for (const char* name : {"Workbook", "Book"})
        ForEachCompoundStream(bytes, name, [&](std::string_view stream) { AddClaims(stream, claims); });
    if (claims.cells > kMaxClaimedCells)
        throw Error("工作簿的工作表声称有 " + std::to_string(claims.rows) + " 行 × " +
                    std::to_string(claims.columns) + " 列（各表共 " +
                    std::to_string(claims.cells) + " 个单元格），超过能读取的 " +
                    std::to_string(kMaxClaimedCells) +
                    " 个；请删去多余的行列，或另存为 .xlsx 再导入");

    const void* raw = nullptr;
    const int opened = freexl_open(file.c_str(), &raw);
    // The handle is owned from here on, so every later throw in this function still closes the
    // workbook.
    std::unique_ptr<const void, FreexlCloser> handle(raw);
    if (opened != FREEXL_OK)
        throw Error(FreexlReason(opened));
    unsigned int info = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED)
        throw Error("工作簿已加密，请先在电子表格程序中取消密码再导入");
    unsigned int sheets = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        throw Error("工作簿中没有工作表");
    // Only the first worksheet is read.
    if (const int selected = freexl_select_active_worksheet(raw, 0); selected != FREEXL_OK)
        throw Error(FreexlReason(selected));
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (const int got = freexl_worksheet_dimensions(raw, &rowCount, &columnCount); got != FREEXL_OK)
        throw Error(FreexlReason(got));
    ImportRow row;
    // Every row up to the claimed count reaches the sink, even one with no cells, so the sink sees
    // row positions exactly as the sheet has them; a cell libfreexl cannot read is skipped.
    for (unsigned int r = 0; r < rowCount; ++r) {
        row.clear();
        for (unsigned short c = 0; c < columnCount; ++c) {
            FreeXL_CellValue value{};
            if (freexl_get_cell_value(raw, r, c, &value) != FREEXL_OK)
                continue;
            std::string text;
            switch (value.type) {
            case FREEXL_CELL_INT:
                text = std::to_string(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                text = ImportNumberText(value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (value.value.text_value)
                    text = CutImportCell(value.value.text_value);
                break;
            default:
                break;
            }
            // Empty texts are never stored, so a row holds only cells with content.
            if (!text.empty())
                row.push_back({c, std::move(text)});
        }
        sink.row(row);
    }
}

} // namespace

void ReadBiffRows(std::string_view bytes, ImportRowSink& sink) {
    if (bytes.size() < 4 || !IsBof(Word(bytes, 0)))
        throw Error("这不是 .xls 工作簿（既不是复合文档，也不以 BIFF 的 BOF 记录开头）");
    // Cells are gathered by row number first, because records may come in any order; the map hands
    // them to the sink in ascending row order, and rows without any cell are never passed on.
    std::map<std::uint32_t, ImportRow> cells;
    bool biff8 = false;
    bool inWorksheet = false;
    bool ended = false;
    std::size_t at = 0;
    const auto add = [&](std::uint16_t row, std::uint16_t column, std::string text) {
        CutImportCellText(text);
        if (!text.empty())
            cells[row].push_back({column, std::move(text)});
    };
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            throw BrokenStream("最后一条记录不完整");
        const std::uint16_t type = Word(bytes, at);
        const std::size_t length = Word(bytes, at + 2);
        if (bytes.size() - at - 4 < length)
            throw BrokenStream("记录超出文件末尾");
        const std::string_view data = bytes.substr(at + 4, length);
        at += 4 + length;
        if (IsBof(type)) {
            if (data.size() < 4)
                throw BrokenStream("BOF 记录太短");
            // Each BOF resets the mode: the BIFF8 text layout holds only when the BOF is kBof with
            // version word kBiff8Version, and cells count only when its second word is kWorksheet.
            biff8 = type == kBof && Word(data, 0) == kBiff8Version;
            // Our own export writes one worksheet with version 0; a workbook's globals come
            // before its first worksheet.
            inWorksheet = Word(data, 2) == kWorksheet;
            continue;
        }
        // A FILEPASS record anywhere in the stream, even among the globals, stops the read.
        if (type == kFilePass)
            throw Error("工作簿已加密，请先在电子表格程序中取消密码再导入");
        // The first worksheet's EOF ends the walk, so any later sheets are ignored; an EOF outside
        // a worksheet, such as the globals', is passed over.
        if (type == kEof) {
            if (inWorksheet) {
                ended = true;
                break;
            }
            continue;
        }
        if (!inWorksheet)
            continue;
        switch (type) {
        case kLabel: {
            if (data.size() < 8)
                throw BrokenStream("LABEL 记录太短");
            std::string text;
            if (biff8) {
                text = Biff8Text(data.substr(6));
            } else {
                // Before BIFF8 the text is a 16-bit byte count at offset 6 followed by GBK bytes;
                // data.size() - 8 cannot wrap because the size was checked against 8 above.
                const std::size_t size = Word(data, 6);
                if (data.size() - 8 < size)
                    throw BrokenStream("LABEL 记录的文字超出记录");
                text = GbkToUtf8(data.substr(8, size));
            }
            add(Word(data, 0), Word(data, 2), std::move(text));
            break;
        }
        case kRk:
            if (data.size() < 10)
                throw BrokenStream("RK 记录太短");
            add(Word(data, 0), Word(data, 2), ImportNumberText(RkValue(Dword(data, 6))));
            break;
        case kMulRk: {
            // row, first column, (format, RK) each, last column.
            if (data.size() < 6 || (data.size() - 6) % 6 != 0)
                throw BrokenStream("MULRK 记录的长度不对");
            const std::uint16_t row = Word(data, 0);
            const std::uint16_t first = Word(data, 2);
            const std::size_t count = (data.size() - 6) / 6;
            for (std::size_t i = 0; i < count; ++i)
                add(row, static_cast<std::uint16_t>(first + i),
                    ImportNumberText(RkValue(Dword(data, 4 + 6 * i + 2))));
            break;
        }
        case kNumber:
            if (data.size() < 14)
                throw BrokenStream("NUMBER 记录太短");
            // The IEEE double is stored little-endian at offset 6, joined here from its low and
            // high 32-bit halves.
            add(Word(data, 0), Word(data, 2),
                ImportNumberText(
                    std::bit_cast<double>(static_cast<std::uint64_t>(Dword(data, 6)) |
                                          static_cast<std::uint64_t>(Dword(data, 10)) << 32)));
            break;
        default:
            break; // BLANK and every record that holds no value of ours
        }
    }
    // A stream that runs out before its worksheet's EOF is refused whole, so a truncated file
    // yields no rows.
    if (!ended)
        throw BrokenStream("工作表没有结束记录（文件被截断？）");
    for (auto& [row, rowCells] : cells) {
        // A stable sort keeps cells of the same column in stream order, so the loop below keeps
        // the last record written for a column.
        std::stable_sort(
            rowCells.begin(), rowCells.end(),
            [](const ImportCell& a, const ImportCell& b) { return a.column < b.column; });
        ImportRow unique;
        for (ImportCell& cell : rowCells) {
            if (!unique.empty() && unique.back().column == cell.column)
                unique.back() = std::move(cell);
            else
                unique.push_back(std::move(cell));
        }
        sink.row(unique);
    }
}

// Convenience form that gathers every row into a collector and returns them.
ImportRows ReadBiffRows(std::string_view bytes) {
    ImportRowCollector rows;
    ReadBiffRows(bytes, rows);
    return std::move(rows.rows);
}

void ReadXlsRows(const std::filesystem::path& file, std::string_view bytes, ImportRowSink& sink) {
    // The compound-document header goes to libfreexl; anything else must be a bare BIFF stream
    // opening with a BOF.
    if (bytes.starts_with(kCompoundMagic))
        ReadCompoundRows(file, bytes, sink);
    else
        ReadBiffRows(bytes, sink);
}

} // namespace ardentia
