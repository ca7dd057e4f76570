#pragma once
// Writer of the IP location data file format (QQWry.Dat) piece by piece: texts, redirects,
// records and index entries land exactly where the caller puts them, so that tests can build
// every form a reader meets, and malformed files by patching the result.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardentia::tools {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Record, redirect and text offsets are 24 bits wide: everything they reach must end here.
inline constexpr std::uint32_t kOffsetReach = 1u << 24;

// The text's bytes and its terminating NUL.
std::string Text(std::string_view bytes);
// A redirect: the kind byte (1 full, 2 country or area) and a 24-bit offset.
std::string Redirect(std::uint8_t kind, std::uint32_t offset);

class DataFileWriter {
public:
    // Offset the next piece will be written at.
    std::uint32_t Offset() const { return static_cast<std::uint32_t>(m_data.size()); }

    // Appends raw bytes after the header and the pieces so far; returns their offset.
    std::uint32_t AddBytes(std::string_view bytes);
    // Appends a record: the end address, then its location data. Returns the record offset.
    std::uint32_t AddRecord(std::uint32_t end, std::string_view location);
    // Appends an index entry. Entries are written in the order given, unchecked.
    void AddEntry(std::uint32_t start, std::uint32_t record);

    std::size_t EntryCount() const { return m_entries.size(); }

    // The whole file: the header, the pieces, then the index.
    std::string Finish() const;

private:
    std::string m_data = std::string(8, '\0');
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_entries;
};

} // namespace ardentia::tools
