#pragma once
// Export of the site list as an Excel workbook (.xlsx, Office Open XML): one sheet with a bold
// title row that stays in view, a filter on it, the grid's column widths and one row per record.
// Texts are Unicode, so the file reads the same under any locale.

#include "exchange/SiteExport.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

// A title row and 1,048,575 rows are all a sheet of this format holds.
inline constexpr std::size_t kMaxXlsxRecords = 1048575;
// The most characters a cell of this format holds; a longer text is cut.
inline constexpr std::size_t kMaxXlsxCellChars = 32767;

// The text as a cell holds it: invalid UTF-8 replaced by U+FFFD, an underscore that would start
// an escape of the format ("_x" four hex digits "_") escaped itself, a character XML cannot hold
// as it is (a control character but tab and line feed, U+FFFE, U+FFFF) in that escape form, at
// most kMaxXlsxCellChars characters. Not yet XML: "&", "<" and ">" are the writer's to replace.
std::string XlsxCellText(std::string_view utf8);
// The same into out, whose room is reused.
void XlsxCellText(std::string_view utf8, std::string& out);

// Writes the workbook to path, replacing any file there only once the new one is complete.
// Error when there are more records or columns than a sheet holds (nothing is written then) or
// when writing fails; any earlier file of that name then stays as it was. rowsRead, when given,
// is called once no value will be asked for any more, before the workbook is put together.
void WriteSiteXlsx(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                   std::size_t recordCount, const ExportValueReader& value,
                   const std::function<void()>& rowsRead = {});

} // namespace ardentia
