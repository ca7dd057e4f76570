#pragma once
// Lays out a whole IP location data file from a list of ranges, the way such files are made:
// each distinct text is stored once and reached by redirects from the records that repeat it.

#include <cstdint>
#include <string>
#include <vector>

namespace ardentia::tools {

struct LocationRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string country; // GBK
    std::string area;    // GBK
};

// The data file for ranges given in ascending order, none overlapping the next. Throws
// BuildError for an empty list, ranges out of order or overlapping, a text holding a NUL, or
// records and texts that would not fit the reach of the 24-bit offsets.
std::string BuildDataFile(const std::vector<LocationRange>& ranges);

} // namespace ardentia::tools
