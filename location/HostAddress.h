#pragma once
// Host address resolution: the dotted text of a host's first IPv4 address, as the system's
// resolver orders its answer (hosts file order, no re-sorting).

#include <string>

namespace ardentia {

// Resolves hostName, passed to the resolver as it stands, and on success writes the first IPv4
// address of the answer to address as "a.b.c.d". A name of 256 or more bytes is not looked up.
// On every failure returns false and leaves address exactly as it was. Never throws.
bool ResolveHostAddress(const std::string& hostName, std::string& address) noexcept;

} // namespace ardentia
