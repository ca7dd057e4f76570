#pragma once
// The rows of a delimited text file (.csv).

#include "exchange/ImportRows.h"

#include <string_view>

namespace ardentia {

// The file's bytes as rows: UTF-8 when it begins with the UTF-8 byte-order mark (dropped; Error
// naming the line of a byte that is not UTF-8) or when its bytes are all valid UTF-8, GBK
// otherwise; fields quoted as RFC 4180 quotes them; separated by a comma, a semicolon or a tab,
// whichever the first line uses most (a comma when it uses none). A line ends at CR LF, LF or
// CR; a line break inside quotes belongs to the field. Error for a file that holds NUL bytes or
// is a zip or compound document, and for a quote that is never closed.
// The rows go to sink as they are read, each cell cut as an import keeps it.
void ReadCsvRows(std::string_view bytes, ImportRowSink& sink);
// The same, every row kept.
ImportRows ReadCsvRows(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The offset of the first byte where bytes stop being well-formed UTF-8; npos when they never do.
std::size_t FirstInvalidUtf8(std::string_view bytes);

} // namespace ardentia
