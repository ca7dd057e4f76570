#pragma once
// Small ASCII helpers for protocol and file-format texts (header names, percent escapes), which
// are compared and decoded byte by byte whatever the locale.

#include <algorithm>
#include <string_view>

namespace ardentia {

// Whether a and b are equal when ASCII letters are taken in either case.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The value of a hexadecimal digit; -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace ardentia
