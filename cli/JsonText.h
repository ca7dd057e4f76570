#pragma once
// A JSON string literal written straight into a buffer, for outputs of many lines where building
// a JSON object a line costs more than the rest of the work. Control characters, quotes and
// backslashes are escaped; a byte that is not part of valid UTF-8 becomes U+FFFD, as the JSON
// library's replacing error handler does.

#include <optional>
#include <string>
#include <string_view>

namespace ardentia::cli {

void AppendJsonString(std::string& out, std::string_view text);

// "null" for no value.
inline void AppendJsonText(std::string& out, const std::optional<std::string>& text) {
    if (text)
        AppendJsonString(out, *text);
    else
        out += "null";
}

} // namespace ardentia::cli
