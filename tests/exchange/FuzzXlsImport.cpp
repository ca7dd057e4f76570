// Fuzz target: the reader of bare BIFF streams (our own .xls) and the reader of compound documents
// (around the workbooks spreadsheet programs write) over any bytes. Each either reads or refuses
// with Error; AddressSanitizer watches every read of a record and a sector.
#include "exchange/CompoundDocument.h"
#include "exchange/XlsImport.h"
#include "text/Error.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const ardentia::ImportRows rows = ardentia::ReadBiffRows(bytes);
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i].text.empty() || (i > 0 && row[i - 1].column >= row[i].column))
                    std::abort();
            }
        }
    } catch (const ardentia::Error&) {
    }
    try {
        ardentia::ForEachCompoundStream(bytes, "Workbook", [&](std::string_view stream) {
            // A stream's sectors lie in the file: it can never be larger.
            if (stream.size() > bytes.size())
                std::abort();
        });
    } catch (const ardentia::Error&) {
    }
    return 0;
}
