// Fuzz target: the result extraction over any bytes. Besides not crashing (AddressSanitizer
// watches every read), every cell it returns must be bytes of the page.
#include "check/FilingResult.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const auto cells = ardentia::ExtractFilingResult(page);
    const bool hasMarker = page.find(ardentia::kResultRowMarker) != std::string_view::npos;
    if (cells.has_value() != hasMarker)
        std::abort();
    if (!cells)
        return 0;
    for (const auto* cell : {&cells->sponsor, &cells->licenceNo, &cells->siteName, &cells->siteUrl,
                             &cells->isRegister}) {
        if (page.find(*cell) == std::string_view::npos)
            std::abort();
    }
    return 0;
}
