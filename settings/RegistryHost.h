#pragma once
// What may stand for the filing registry's host, wherever it comes from (a setting, a flag).

#include <string_view>

namespace ardentia {

// A host name, an IPv4 address or a bracketed IPv6 address, then an optional ":PORT" (1-65535).
// Nothing else reaches the request's address.
bool IsRegistryHost(std::string_view text);

} // namespace ardentia
