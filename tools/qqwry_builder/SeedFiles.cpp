/*
 * Builds the seed data files in memory and returns them with their file names. Each file comes
 * from a helper below, except the header-only one, which is given as literal bytes. EveryForm lays
 * out shared texts first and gives each record a different mix of inline texts and redirects to
 * them, and OneEntry holds a single record. FromRanges goes through BuildDataFile, and SeedFiles
 * copies its bytes and swaps the start addresses of the first two index entries to make a file
 * whose index is out of order.
 */
#include "SeedFiles.h"

#include "DataFileWriter.h"
#include "LocationFile.h"

#include <algorithm>

namespace ardentia::tools {

namespace {

// GBK texts.
const std::string kChina = "\xD6\xD0\xB9\xFA";   // 中国
const std::string kTelecom = "\xB5\xE7\xD0\xC5"; // 电信
const std::string kBeijing = "\xB1\xB1\xBE\xA9"; // 北京

// The offsets returned for the texts added before any record are the targets passed to the
// redirects below.
std::string EveryForm() {
    DataFileWriter w;
    const std::uint32_t country = w.AddBytes(Text(kChina));
    const std::uint32_t area = w.AddBytes(Text(kTelecom));
    const std::uint32_t countryData = w.AddBytes(Redirect(2, country) + Text(kBeijing));
    const std::uint32_t oneFirst = w.AddBytes(Text("\x01Q") + Text("B"));

    w.AddEntry(0x01000000, w.AddRecord(0x010000FF, Text(kChina) + Text(kTelecom)));
    w.AddEntry(0x01000100, w.AddRecord(0x010001FF, Redirect(2, country) + Text("")));
    w.AddEntry(0x01000200, w.AddRecord(0x010002FF, Text("") + Redirect(1, area)));
    w.AddEntry(0x01000300, w.AddRecord(0x010003FF, Text("two words") + Redirect(2, 0)));
    w.AddEntry(0x01000400, w.AddRecord(0x010004FF, Redirect(1, countryData)));
    w.AddEntry(0x01000500, w.AddRecord(0x010005FF, Redirect(1, oneFirst)));
    w.AddEntry(0x01000600, w.AddRecord(0x010006FF, Text("\"quoted, text\"") + Text(" lead")));
    // The last entry reaches 0xFFFFFFFF, the top of the address space, and carries a long text.
    w.AddEntry(0xFFFFFF00, w.AddRecord(0xFFFFFFFF, Text(std::string(230, 'x')) + Text("y")));
    return w.Finish();
}

std::string OneEntry() {
    DataFileWriter w;
    w.AddEntry(0x0A000000, w.AddRecord(0x0AFFFFFF, Text(kChina) + Text(kBeijing)));
    return w.Finish();
}

std::string FromRanges() {
    std::vector<LocationRange> ranges;
    for (std::uint32_t i = 0; i < 16; ++i)
        ranges.push_back(
            {i << 24, (i << 24) | 0xFFFFFF, i % 3 ? kChina : "", i % 2 ? kTelecom : kBeijing});
    return BuildDataFile(ranges);
}

} // namespace

std::vector<std::pair<std::string, std::string>> SeedFiles() {
    std::string unordered = FromRanges();
    // Swap the start addresses of the first two index entries.
    const std::size_t index = static_cast<unsigned char>(unordered[0]) |
                              static_cast<unsigned char>(unordered[1]) << 8 |
                              static_cast<unsigned char>(unordered[2]) << 16;
    // Index entries are 7 bytes each, a 4-byte start address then a 3-byte offset, so the second
    // entry's address starts 7 bytes after the first.
    std::swap_ranges(unordered.begin() + index, unordered.begin() + index + 4,
                     unordered.begin() + index + 7);
    return {
        {"every-form.dat", EveryForm()},
        {"one-entry.dat", OneEntry()},
        {"from-ranges.dat", FromRanges()},
        {"unordered-index.dat", unordered},
        {"header-only.dat", std::string("\x08\0\0\0\x08\0\0\0", 8)},
    };
}

} // namespace ardentia::tools
