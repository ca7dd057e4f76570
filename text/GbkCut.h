#pragma once
// Cutting a GBK text to a number of bytes without splitting a double-byte character.

#include <cstddef>
#include <string_view>

namespace ardentia {

// The longest start of gbk that holds at most maxBytes bytes and does not end in the first half
// of a double-byte character. Characters pair as the GBK conversion pairs them: a lead byte
// (0x81-0xFE) followed by a trail byte (0x40-0xFE but 0x7F) is one character, any other byte one.
std::string_view CutGbkText(std::string_view gbk, std::size_t maxBytes);

} // namespace ardentia
