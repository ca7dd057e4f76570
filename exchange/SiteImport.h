#pragma once
// Import of a site list: from a text file (one site per line, the file read as GBK bytes), a .csv,
// an .xlsx or an .xls, chosen by the file's extension.

#include "exchange/ImportSites.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class SiteDatabase;
class SiteDataset;

// The most bytes of a line that go into a record.
inline constexpr std::size_t kImportLineLimit = 255;

// Splits the bytes of an import file into lines. A line ends at CR LF, CR or LF (an LF followed
// by a CR is two breaks); empty lines between breaks count; the text after the last break is a
// line only when it is not empty; a NUL byte ends the text. The views point into bytes.
std::vector<std::string_view> SplitImportLines(std::string_view bytes);

// The first 255 bytes of a GBK line. When the cut would split a double-byte character, the half
// character is dropped, so the result may hold 254 bytes.
std::string_view CutImportLine(std::string_view line);

// The whole file as bytes; Error when it cannot be read.
std::string ReadImportFile(const std::filesystem::path& file);

// The kinds of file a list is imported from: by the extension (any case), .csv, .xlsx and .xls;
// any other name is a text file.
enum class ImportFormat { Text, Csv, Xlsx, Xls };
ImportFormat ImportFormatOf(const std::filesystem::path& file);

// The sites of the file, read whole before anything is stored. A text file gives one site per
// line, as ImportSiteList stores them (none skipped); the tables go through SitesFromRows. Error
// naming the file when it cannot be read or is not what its extension says, is encrypted,
// broken or empty, or has a header without an address column.
ImportedSites ReadImportSites(const std::filesystem::path& file);

// Appends the sites to the list as ImportSiteLines appends lines: sitename the name, siteurl and
// sitedesc the address, state "尚未检测". A site whose skip entry is true is left out (skip may be
// empty: none is). Returns the number of records added.
std::size_t StoreImportSites(SiteDataset& list, SiteDatabase& database,
                             const std::vector<ImportSite>& sites,
                             const std::vector<bool>& skip = {});

// Appends one record per line of the file to the list (AdoSiteInfo, on database): sitename,
// siteurl and sitedesc the cut line, state "尚未检测"; no line is trimmed or skipped. A .csv, .xlsx
// or .xls adds one record per site of ReadImportSites. The posts run
// in one write group, with the list's listeners suspended. An error at a line (Error) keeps the
// records of the lines before it; the refused record stays pending. A file that cannot be read
// adds nothing. Returns the number of records added.
std::size_t ImportSiteList(SiteDataset& list, SiteDatabase& database,
                           const std::filesystem::path& file);

// The same for lines already split (GBK bytes).
std::size_t ImportSiteLines(SiteDataset& list, SiteDatabase& database,
                            const std::vector<std::string_view>& lines);

} // namespace ardentia
