#pragma once
// Import of a site list from a text file: one site per line, the file read as GBK bytes.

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

// Appends one record per line of the file to the list (AdoSiteInfo, on database): sitename,
// siteurl and sitedesc the cut line, state "尚未检测"; no line is trimmed or skipped. The posts run
// in one write group, with the list's listeners suspended. An error at a line (Error) keeps the
// records of the lines before it; the refused record stays pending. A file that cannot be read
// adds nothing. Returns the number of records added.
std::size_t ImportSiteList(SiteDataset& list, SiteDatabase& database,
                           const std::filesystem::path& file);

// The same for lines already split (GBK bytes).
std::size_t ImportSiteLines(SiteDataset& list, SiteDatabase& database,
                            const std::vector<std::string_view>& lines);

} // namespace ardentia
