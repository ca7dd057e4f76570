#pragma once
// The rows of the first worksheet of an Excel 97-2003 file (.xls).

#include "exchange/ImportRows.h"

#include <filesystem>
#include <string_view>

namespace ardentia {

// The rows of the .xls file: a compound document (what spreadsheet programs write) is read by
// libfreexl from the file; a bare stream of BIFF records (what the list export writes) by
// ReadBiffRows from bytes, the file's content. Error for a file that is neither, an encrypted
// workbook, a broken container or stream, a workbook without worksheets.
// The rows go to sink as they are read, each cell cut as an import keeps it. Error too for a
// compound document whose worksheets claim far more cells than can be laid out (libfreexl lays
// out every cell a worksheet claims before it reads one).
void ReadXlsRows(const std::filesystem::path& file, std::string_view bytes, ImportRowSink& sink);

// The cells of a bare BIFF stream: BOF, then LABEL (GBK texts; in a BIFF8 stream Unicode ones),
// RK, MULRK, NUMBER, BLANK, up to the EOF of the first worksheet; other records are passed over.
// Error when the stream is cut short, a record runs past its end, or it is encrypted (FILEPASS).
void ReadBiffRows(std::string_view bytes, ImportRowSink& sink);
// The same, every row kept.
ImportRows ReadBiffRows(std::string_view bytes);

} // namespace ardentia
