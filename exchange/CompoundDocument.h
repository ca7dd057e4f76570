#pragma once
// The streams of a compound document (the container of .xls workbooks), read from its bytes.

#include <functional>
#include <string_view>

namespace ardentia {

// Hands the bytes of each stream of that name (ASCII letters in any case) in the document to
// take, in the order of its directory, one at a time. Error when the header, the sector tables,
// the directory or a stream's chain of sectors is broken or reaches outside the file, and for a
// directory of more than a few streams of that name.
void ForEachCompoundStream(std::string_view file, std::string_view name,
                           const std::function<void(std::string_view)>& take);

} // namespace ardentia
