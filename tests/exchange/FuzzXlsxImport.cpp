// Fuzz target: the .xlsx reader over any bytes. It either gives rows or refuses with Error;
// AddressSanitizer watches every read of the zip, the parts and the cells.
#include "exchange/XlsxImport.h"
#include "text/Error.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const ardentia::ImportRows rows = ardentia::ReadXlsxRows(bytes);
        for (const auto& row : rows) {
            // Cells come in strictly rising columns, none of them empty.
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i].text.empty() || (i > 0 && row[i - 1].column >= row[i].column))
                    std::abort();
            }
        }
    } catch (const ardentia::Error&) {
    }
    return 0;
}
