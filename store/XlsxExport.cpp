#include "store/XlsxExport.h"

#include "store/CheckDateShown.h"
#include "store/ReplacingFile.h"
#include "text/Error.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <unzip.h>
#include <xlsxwriter.h>

namespace ardentia {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
// Columns the caller gives no width for and the grid does not know.
constexpr int kFallbackWidth = 64;

// Length of the valid UTF-8 character at the start of text; 0 when it is not one.
std::size_t Utf8CharLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000;
    else
        return 0;
    if (text.size() < length)
        return 0;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text at i starts "_xHHHH_", which a reader of the format takes for an escaped character.
bool StartsEscape(std::string_view text, std::size_t i) {
    return i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
           IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_';
}

template <typename T> std::optional<T> ParseWhole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

struct UnzipClose {
    void operator()(void* zip) const { unzClose(zip); }
};

// The uncompressed size of one member of a zip file; nullopt when it cannot be read.
std::optional<std::uint64_t> MemberSize(const std::filesystem::path& zip, const char* member) {
    const std::unique_ptr<void, UnzipClose> file(unzOpen64(zip.c_str()));
    if (!file || unzLocateFile(file.get(), member, 1) != UNZ_OK)
        return std::nullopt;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(file.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    return info.uncompressed_size;
}

bool IsWriteFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG;
}

int DefaultWidthOf(const std::string& field) {
    for (const ExportColumn& column : DefaultExportColumns())
        if (column.field == field)
            return column.width;
    return kFallbackWidth;
}

// Writes one sheet's cells; the workbook is closed by the caller.
class SheetWriter {
public:
    SheetWriter(lxw_workbook* workbook, lxw_worksheet* sheet) : m_sheet(sheet) {
        m_bold = workbook_add_format(workbook);
        format_set_bold(m_bold);
    }

    void title(lxw_col_t column, const ExportColumn& info) {
        const int width = info.width > 0       ? info.width
                          : info.field.empty() ? kFallbackWidth
                                               : DefaultWidthOf(info.field);
        worksheet_set_column_pixels(m_sheet, column, column, static_cast<std::uint32_t>(width),
                                    nullptr);
        text(0, column, info.title, m_bold);
    }

    void cell(lxw_row_t row, lxw_col_t column, ExportKind kind,
              std::optional<std::string_view> value) {
        if (!value || value->empty())
            return; // no value: no cell
        switch (kind) {
        case ExportKind::Integer:
            if (const auto v = ParseWhole<std::int64_t>(*value))
                return number(row, column, static_cast<double>(*v));
            break; // not an integer after all: written as its text
        case ExportKind::Number:
            // The format has no infinity and no NaN: those stay texts.
            if (const auto v = ParseWhole<double>(*value); v && std::isfinite(*v))
                return number(row, column, *v);
            break;
        case ExportKind::DateTime:
            return text(row, column, ShownCheckDate(*value), nullptr);
        case ExportKind::Text:
            break;
        }
        text(row, column, *value, nullptr);
    }

private:
    void number(lxw_row_t row, lxw_col_t column, double value) {
        check(worksheet_write_number(m_sheet, row, column, value, nullptr));
    }

    void text(lxw_row_t row, lxw_col_t column, std::string_view utf8, lxw_format* format) {
        XlsxCellText(utf8, m_text);
        check(worksheet_write_string(m_sheet, row, column, m_text.c_str(), format));
    }

    static void check(lxw_error error) {
        if (error != LXW_NO_ERROR)
            throw Error(lxw_strerror(error));
    }

    lxw_worksheet* m_sheet;
    lxw_format* m_bold = nullptr;
    std::string m_text; // reused: one allocation for all cells
};

} // namespace

std::string XlsxCellText(std::string_view utf8) {
    std::string out;
    XlsxCellText(utf8, out);
    return out;
}

void XlsxCellText(std::string_view utf8, std::string& out) {
    out.clear();
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < utf8.size() && chars < kMaxXlsxCellChars) {
        // Runs of plain ASCII go in one piece: nearly every text is one.
        std::size_t run = i;
        while (run < utf8.size() && run - i < kMaxXlsxCellChars - chars &&
               static_cast<unsigned char>(utf8[run]) < 0x80 && utf8[run] != '_')
            ++run;
        out.append(utf8, i, run - i);
        chars += run - i;
        i = run;
        if (i >= utf8.size() || chars >= kMaxXlsxCellChars)
            break;
        if (utf8[i] == '_') {
            out += StartsEscape(utf8, i) ? "_x005F_" : "_";
            ++i;
        } else if (const std::size_t length = Utf8CharLength(utf8.substr(i))) {
            out.append(utf8, i, length);
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
        ++chars;
    }
}

void WriteSiteXlsx(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                   std::size_t recordCount, const ExportValueReader& value) {
    if (recordCount > kMaxXlsxRecords)
        throw Error("列表共有 " + std::to_string(recordCount) + " 条记录，Excel 工作表最多容纳 " +
                    std::to_string(kMaxXlsxRecords) + " 条，未导出。");
    if (columns.size() > LXW_COL_MAX)
        throw Error("共有 " + std::to_string(columns.size()) + " 列，Excel 工作表最多容纳 " +
                    std::to_string(LXW_COL_MAX) + " 列，未导出。");

    ReplacingFile file(path);
    // The library's own scratch files go beside the target: whatever room the export needs, it
    // needs on the disk the user chose, and a full disk there fails the export as a whole.
    const std::string scratch =
        file.temporaryPath().has_parent_path() ? file.temporaryPath().parent_path().string() : ".";
    const std::string name = file.temporaryPath().string();
    // Rows go straight to a scratch file instead of being held in memory: faster, and a list of
    // any length fits.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(scratch.c_str());
    // Before the workbook: it is the buffer of a file the workbook closes.
    std::vector<char> rowBuffer(1 << 20);
    Workbook workbook(workbook_new_opt(name.c_str(), &options));
    if (!workbook)
        file.fail("内存不足");
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "网站列表");
    if (!sheet || !sheet->optimize_tmpfile)
        file.fail(FileErrorText(errno ? errno : EIO));
    // The rows go to their scratch file in large writes rather than a page at a time.
    std::setvbuf(sheet->optimize_tmpfile, rowBuffer.data(), _IOFBF, rowBuffer.size());

    try {
        SheetWriter writer(workbook.get(), sheet);
        for (std::size_t c = 0; c < columns.size(); ++c)
            writer.title(static_cast<lxw_col_t>(c), columns[c]);
        for (std::size_t r = 0; r < recordCount; ++r) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (!columns[c].field.empty())
                    writer.cell(row, static_cast<lxw_col_t>(c), columns[c].kind, value(r, c));
        }
    } catch (const Error& e) {
        file.fail(e.what());
    }
    if (!columns.empty()) {
        const auto lastColumn = static_cast<lxw_col_t>(columns.size() - 1);
        worksheet_freeze_panes(sheet, 1, 0);
        worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(recordCount), lastColumn);
    }

    // The library does not look at the results of its writes to scratch files: a full disk would
    // give a complete-looking file with rows missing. What the rows took is checked here, and
    // any failed write it made later shows in errno or in the size of the sheet in the file.
    if (std::fflush(sheet->optimize_tmpfile) != 0 || std::ferror(sheet->optimize_tmpfile))
        file.fail(FileErrorText(errno ? errno : EIO));
    const long rowBytes = std::ftell(sheet->optimize_tmpfile);
    errno = 0;
    const lxw_error closed = workbook_close(workbook.release());
    const int closeErrno = errno;
    if (IsWriteFailure(closeErrno))
        file.fail(FileErrorText(closeErrno));
    if (closed != LXW_NO_ERROR)
        file.fail(lxw_strerror(closed));
    const auto sheetBytes = MemberSize(file.temporaryPath(), "xl/worksheets/sheet1.xml");
    if (!sheetBytes || rowBytes < 0 || *sheetBytes < static_cast<std::uint64_t>(rowBytes))
        file.fail("文件没有完整写入（磁盘空间可能不足）");
    file.commit();
}

} // namespace ardentia
