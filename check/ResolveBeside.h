#pragma once
// Host address resolution for a caller that must keep letting its events through: the resolver
// blocks, so it runs on a helper thread while the caller waits.

#include "check/RegistryPost.h"

#include <string>

namespace ardentia {

// ResolveHostAddress(hostName, address) on a helper thread; letEventsThrough is called at least
// every 50 ms until it is done. Without letEventsThrough, resolves on the calling thread. Returns
// the address text, empty when the name did not resolve.
std::string ResolveLettingEventsThrough(const std::string& hostName, const LetEventsThrough& letEventsThrough);

} // namespace ardentia
