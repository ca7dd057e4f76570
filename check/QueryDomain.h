#pragma once
// Turns a site's address into the domain the filing registry is asked about.

#include <string>
#include <string_view>

namespace ardentia {

// Cuts the "http://" scheme, a "www." prefix and the path, then drops at most two leading labels
// until the rest matches one of the known suffix patterns. Byte-wise and case-sensitive: the
// caller lower-cases the address first. Never fails.
std::string DeriveQueryDomain(std::string_view address);

} // namespace ardentia
