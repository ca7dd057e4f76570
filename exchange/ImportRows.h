#pragma once
// The cells of a sheet or of a delimited text file as they are read, before their columns are
// known: rows in file order, each holding its non-empty cells in column order.

#include <cstdint>
#include <string>
#include <vector>

namespace ardentia {

struct ImportCell {
    std::uint32_t column = 0; // counted from 0
    std::string text;         // UTF-8
};
using ImportRow = std::vector<ImportCell>;
using ImportRows = std::vector<ImportRow>;

// The text of a number cell: an integer as its digits, other numbers in the shortest form that
// reads back as the same value.
std::string ImportNumberText(double value);

} // namespace ardentia
