#pragma once
// The rows of the first worksheet of an Excel workbook (.xlsx, Office Open XML).

#include "exchange/ImportRows.h"

#include <string_view>

namespace ardentia {

// The file's bytes as the rows of its first worksheet: shared and inline strings, numbers, and the
// texts of formulas' results. Error (saying what is wrong) for a file that is no zip, an
// encrypted workbook, a broken zip or part, a workbook without worksheets.
ImportRows ReadXlsxRows(std::string_view bytes);

} // namespace ardentia
