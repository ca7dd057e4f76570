#include "text/GbkCut.h"

namespace ardentia {

namespace {
bool isGbkLead(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}
bool isGbkTrail(unsigned char b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
} // namespace

std::string_view CutGbkText(std::string_view gbk, std::size_t maxBytes) {
    if (gbk.size() <= maxBytes)
        return gbk;
    // gbk is longer than maxBytes, so gbk[i + 1] exists for every i below maxBytes.
    std::size_t i = 0;
    while (i < maxBytes) {
        const bool pair = isGbkLead(static_cast<unsigned char>(gbk[i])) &&
                          isGbkTrail(static_cast<unsigned char>(gbk[i + 1]));
        const std::size_t width = pair ? 2 : 1;
        if (i + width > maxBytes)
            break;
        i += width;
    }
    return gbk.substr(0, i);
}

} // namespace ardentia
