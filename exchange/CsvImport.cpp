// The .csv reader: the encoding, the separator and the RFC 4180 fields.
#include "exchange/CsvImport.h"

#include "text/Error.h"
#include "text/Gbk.h"

#include <algorithm>

namespace ardentia {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The separator the first line (outside quotes) uses most; ties go to the comma, then the
// semicolon.
char FindSeparator(std::string_view text) {
    std::size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\n' || c == '\r')
            break;
        else if (c == ',')
            ++commas;
        else if (c == ';')
            ++semicolons;
        else if (c == '\t')
            ++tabs;
    }
    if (semicolons > commas && semicolons >= tabs)
        return ';';
    if (tabs > commas && tabs > semicolons)
        return '\t';
    return ',';
}

// The line (from 1) that the byte at offset lies on; a line ends at CR LF, LF or CR.
std::size_t LineOf(std::string_view bytes, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

} // namespace

bool IsValidUtf8(std::string_view bytes) {
    return FirstInvalidUtf8(bytes) == std::string_view::npos;
}

std::size_t FirstInvalidUtf8(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::copy(p, p + 8, reinterpret_cast<unsigned char*>(&word));
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t min;
        std::uint32_t value;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, min = 0x80, value = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, min = 0x800, value = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, min = 0x10000, value = b & 0x07;
        } else {
            return static_cast<std::size_t>(p - begin);
        }
        if (static_cast<std::size_t>(end - p) < length)
            return static_cast<std::size_t>(p - begin);
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return static_cast<std::size_t>(p - begin);
            value = (value << 6) | (p[i] & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return static_cast<std::size_t>(p - begin);
        p += length;
    }
    return std::string_view::npos;
}

void ReadCsvRows(std::string_view bytes, ImportRowSink& sink) {
    if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("PK\x03\x04") ||
        bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        throw Error("这不是文本文件（.csv 应为逗号、分号或制表符分隔的文本）");
    std::string converted;
    if (bytes.starts_with(kByteOrderMark)) {
        // The mark says UTF-8, whatever follows: a byte that is not is a fault of the file, not a
        // sign of another encoding.
        bytes.remove_prefix(kByteOrderMark.size());
        if (const std::size_t bad = FirstInvalidUtf8(bytes); bad != std::string_view::npos) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(bytes[bad]);
            throw Error("文件以 UTF-8 的字节顺序标记开头，但第 " +
                        std::to_string(LineOf(bytes, bad)) + " 行有不是 UTF-8 的字节 0x" +
                        kHex[byte >> 4] + kHex[byte & 0xF] +
                        "（请以 UTF-8 重新保存该文件）");
        }
    } else if (!IsValidUtf8(bytes)) {
        converted = GbkToUtf8(bytes);
        bytes = converted;
    }
    const char separator = FindSeparator(bytes);

    ImportRow row;
    std::string field;
    std::uint32_t column = 0;
    std::size_t line = 1;
    const auto endField = [&] {
        if (!field.empty()) {
            CutImportCellText(field);
            row.push_back({column, std::move(field)});
        }
        field.clear();
        ++column;
    };
    const auto endRow = [&] {
        endField();
        sink.row(row);
        row.clear();
        column = 0;
    };
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // One field: quoted, or up to the next separator or line break.
        if (bytes[i] == '"') {
            const std::size_t openedAt = line;
            ++i;
            for (;;) {
                const std::size_t quote = bytes.find('"', i);
                if (quote == std::string_view::npos)
                    throw Error("第 " + std::to_string(openedAt) + " 行的引号没有闭合");
                const std::string_view piece = bytes.substr(i, quote - i);
                line += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
                AppendCellText(field, piece);
                i = quote + 1;
                if (i < n && bytes[i] == '"') {
                    AppendCellText(field, "\"");
                    ++i;
                    continue;
                }
                break;
            }
        }
        // The unquoted text (or what follows a closing quote, kept as it stands).
        std::size_t j = i;
        while (j < n && bytes[j] != separator && bytes[j] != '\n' && bytes[j] != '\r')
            ++j;
        AppendCellText(field, bytes.substr(i, j - i));
        i = j;
        if (i >= n)
            break;
        if (bytes[i] == separator) {
            endField();
            ++i;
            continue;
        }
        // A line break: CR LF, LF or CR.
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            ++i;
        ++i;
        ++line;
        endRow();
    }
    // The text after the last line break is a row unless it is empty.
    if (column > 0 || !field.empty() || !row.empty())
        endRow();
}

ImportRows ReadCsvRows(std::string_view bytes) {
    ImportRowCollector rows;
    ReadCsvRows(bytes, rows);
    return std::move(rows.rows);
}

} // namespace ardentia
