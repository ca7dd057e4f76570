/*
 * Turns number cells into text and cuts UTF-8 cells so that their GBK text fits kImportLineLimit
 * bytes. CutImportCellText calls CutImportCell only for cells whose UTF-8 is longer than that
 * limit.
 */
#include "exchange/ImportRows.h"

#include "exchange/SiteImport.h"
#include "text/Gbk.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ardentia {

std::string ImportNumberText(double value) {
    // A whole value below 1e15 in magnitude fits a long long and prints as plain digits: 3.0 gives
    // "3". Fractions, NaN, infinities and larger values go to to_chars.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back as the same double, and 64
    // bytes hold any of them.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string CutImportCell(std::string_view utf8) {
    // A GBK text is never longer than its UTF-8: most cells need no look at their characters.
    if (utf8.size() <= kImportLineLimit)
        return std::string(utf8);
    if (Utf8ToGbk(utf8).size() <= kImportLineLimit)
        return std::string(utf8);
    // Character by character, each as wide as its GBK text.
    std::size_t gbkBytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length; a stray continuation byte is taken as one byte.
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
        // A sequence cut short at the end of the text is not read past its last byte.
        length = std::min(length, utf8.size() - i);
        // A three-byte character that GBK holds in two bytes counts two, so cutting stops only
        // where the GBK total would pass the limit and never splits a character.
        const std::size_t width = length == 1 ? 1 : Utf8ToGbk(utf8.substr(i, length)).size();
        if (gbkBytes + width > kImportLineLimit)
            break;
        gbkBytes += width;
        i += length;
    }
    return std::string(utf8.substr(0, i));
}

void CutImportCellText(std::string& utf8) {
    if (utf8.size() > kImportLineLimit)
        utf8 = CutImportCell(utf8);
}

} // namespace ardentia
