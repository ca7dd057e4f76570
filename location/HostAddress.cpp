#include "location/HostAddress.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <vector>

namespace ardentia {

namespace {

// The name goes to the resolver from a buffer of this size, its closing zero byte included.
constexpr std::size_t kNameBufferSize = 256;
// gethostbyname_r keeps the answer in a buffer of the caller's; it asks for more by ERANGE.
constexpr std::size_t kFirstAnswerBuffer = 8 * 1024;
constexpr std::size_t kLargestAnswerBuffer = 1024 * 1024;

} // namespace

bool ResolveHostAddress(const std::string& hostName, std::string& address) noexcept {
    try {
        if (hostName.size() >= kNameBufferSize)
            return false;
        std::array<char, kNameBufferSize> name{};
        std::memcpy(name.data(), hostName.data(), hostName.size());

        std::vector<char> buffer(kFirstAnswerBuffer);
        hostent entry{};
        hostent* answer = nullptr;
        int resolverError = 0;
        for (;;) {
            const int rc = ::gethostbyname_r(name.data(), &entry, buffer.data(), buffer.size(),
                                             &answer, &resolverError);
            if (rc == ERANGE && buffer.size() < kLargestAnswerBuffer) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (rc != 0)
                return false;
            break;
        }
        if (!answer || !answer->h_addr_list || !answer->h_addr_list[0])
            return false;

        // The address bytes are in network order: the first is the most significant part.
        const auto* bytes = reinterpret_cast<const unsigned char*>(answer->h_addr_list[0]);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        std::string dotted(text);
        address.swap(dotted);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace ardentia
