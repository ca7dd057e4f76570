// libFuzzer target: arbitrary bytes as an IP data file, opened and looked up. The reader must
// refuse or answer, never read outside the file; the sanitizers catch what it gets wrong.

#include "location/untTQQWry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void Explore(const ardentia::TQQWry& reader, const std::uint8_t* data, std::size_t size) {
    const std::int64_t count = reader.GetEntryCount();
    Check(count >= 1);
    std::vector<std::string> fields;
    const auto lookUp = [&](std::int64_t entry) {
        try {
            std::array<char, ardentia::kEntryLineSize> buffer{};
            reader.EntryText(buffer, entry);
            const std::size_t length = std::strlen(buffer.data());
            Check(length >= 34 && length < buffer.size());
            Check(buffer[length - 2] == '\r' && buffer[length - 1] == '\n');
            reader.EntryFields(fields, entry);
            Check(fields.size() >= 4);
        } catch (const ardentia::Error&) {
        }
    };
    for (std::int64_t k = 0; k <= count + 1 && k < 64; ++k)
        lookUp(k);
    lookUp(count);
    // Addresses taken from the input itself, so that the search runs through its index.
    for (std::size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        const std::string address = std::to_string(data[i]) + "." + std::to_string(data[i + 1]) +
                                    "." + std::to_string(data[i + 2]) + "." +
                                    std::to_string(data[i + 3]);
        const std::int64_t entry = reader.FindEntry(address);
        Check(entry >= 0 && entry <= count);
        lookUp(entry);
    }
    Check(reader.FindEntry("255.255.255.255") == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader opens a path: hand it an anonymous in-memory file.
    const int fd = ::memfd_create("qqwry-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size)) {
        try {
            const ardentia::TQQWry reader("/proc/self/fd/" + std::to_string(fd));
            Explore(reader, data, size);
        } catch (const ardentia::Error&) {
        }
    }
    ::close(fd);
    return 0;
}
