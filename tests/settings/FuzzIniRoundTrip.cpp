// Fuzz target: the settings file's round trip. Any text is read, one key is set, the result is
// read again: the key reads back as set, and every other top-level key keeps its value.
#include "settings/IniText.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Values of every kind the writer escapes: quotes, blanks at the ends, separators, line ends, a
// leading '@', backslashes.
constexpr std::array<std::string_view, 8> kValues = {"500",    "",   " a;b, c ",       "C:\\temp\\",
                                                     "\"open", "@x", "line\nnext\r\n", "\t=x\x01z"};

bool IsPlainKey(std::string_view key) {
    if (key.empty())
        return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the key and the value; the rest is the file.
    const std::uint8_t pick = data[0];
    const ardentia::IniText before(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::vector<std::string> keys = before.keys();

    std::string key = (pick & 0x80) ? "delay_ms" : "registry_host";
    // Sometimes a key the file already holds.
    if ((pick & 0x40) && !keys.empty() && IsPlainKey(keys[pick % keys.size()]))
        key = keys[pick % keys.size()];
    const std::string_view value = kValues[pick % kValues.size()];

    ardentia::IniText edited(before.text());
    edited.setValue(key, value);
    const ardentia::IniText again(edited.text());
    if (again.value(key) != value)
        std::abort();
    for (const std::string& other : keys)
        if (other != key && again.value(other) != before.value(other))
            std::abort();
    for (const std::string& other : again.keys())
        if (other != key && !before.value(other))
            std::abort();
    return 0;
}
