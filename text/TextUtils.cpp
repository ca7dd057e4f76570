/*
 * Searches, slices and trims 8-bit texts byte by byte: positions are 1-based, a result of 0 means
 * not found, and out-of-range arguments are clamped instead of throwing.
 */
#include "text/TextUtils.h"

namespace ardentia {

namespace {
bool isBlank(char c) {
    // The cast to unsigned keeps GBK bytes of 0x80 and above from counting as blanks.
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

long long FindText(std::string_view needle, std::string_view text) {
    if (needle.empty() || text.empty())
        return 0;
    const auto pos = text.find(needle);
    // Adding one makes the position 1-based, so 0 can mean not found: "b" in "abc" gives 2.
    return pos == std::string_view::npos ? 0 : static_cast<long long>(pos) + 1;
}

std::string SliceText(std::string_view text, long long start, long long count) {
    if (start < 1)
        start = 1;
    const auto size = static_cast<long long>(text.size());
    if (text.empty() || count <= 0 || start > size)
        return {};
    // Bytes from start to the end: text "abcde" with start 4 has 2 available, so a count of 10
    // gives "de".
    const long long available = size - start + 1;
    return std::string(text.substr(static_cast<size_t>(start - 1),
                                   static_cast<size_t>(count < available ? count : available)));
}

std::string TrimLeftText(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && isBlank(text[b]))
        ++b;
    return std::string(text.substr(b));
}

std::string TrimRightText(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && isBlank(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

std::string TrimText(std::string_view text) {
    // The right side is trimmed first; either order gives the same result.
    return TrimLeftText(TrimRightText(text));
}

} // namespace ardentia
