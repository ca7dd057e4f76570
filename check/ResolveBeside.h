#pragma once
// Host address resolution for a caller that must keep letting its events through: the resolver
// blocks, so it runs on a helper thread while the caller waits.

#include "check/EventPacer.h"

#include <string>

namespace ardentia {

// ResolveHostAddress(hostName, address) on a helper thread, the pacer's events let through
// whenever they are due until it is done; with a pacer without events (or none), on the calling
// thread. Returns the address text, empty when the name did not resolve.
std::string ResolveLettingEventsThrough(const std::string& hostName, EventPacer* events);

} // namespace ardentia
