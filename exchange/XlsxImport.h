#pragma once
// The rows of the first worksheet of an Excel workbook (.xlsx, Office Open XML).

#include "exchange/ImportRows.h"

#include <string_view>

namespace ardentia {

// The file's bytes as the rows of its first worksheet: shared and inline strings, numbers, and the
// texts of formulas' results. Error (saying what is wrong) for a file that is no zip, an
// encrypted workbook, a broken zip or part, a workbook without worksheets.
// The rows go to sink as they are read, each cell cut as an import keeps it; a part is read as it
// is unpacked, never held whole. Error too for a sheet of more rows or columns than the format
// holds, and for shared strings far beyond any list.
void ReadXlsxRows(std::string_view bytes, ImportRowSink& sink);
// The same, every row kept.
ImportRows ReadXlsxRows(std::string_view bytes);

} // namespace ardentia
