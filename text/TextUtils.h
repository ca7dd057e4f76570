#pragma once
// Byte-wise text helpers. Texts are 8-bit (GBK) byte strings; positions are 1-based and every
// length counts bytes.

#include <string>
#include <string_view>

namespace ardentia {

// 1-based position of the first occurrence of needle in text; 0 when it does not occur or when
// either text is empty. 64-bit, so that a position past 2 GiB does not overflow.
long long FindText(std::string_view needle, std::string_view text);

// At most count bytes of text from position start on. A start below 1 counts as 1; a start past
// the end, a count of zero or less, or an empty text give the empty text.
std::string SliceText(std::string_view text, long long start, long long count);

// Removes every leading and trailing byte of value 32 or less.
std::string TrimText(std::string_view text);
std::string TrimLeftText(std::string_view text);
std::string TrimRightText(std::string_view text);

} // namespace ardentia
