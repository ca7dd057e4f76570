#pragma once
// The sites of the batch-run benchmarks: siteN.com, each with an address of its own in 10.0.0.0/8
// from a private hosts file (for the bare name and the www. host a check looks up), so that no
// name query leaves the machine.

#include <string>

namespace ardentia::bench {

inline std::string SiteDomain(int i) {
    return "site" + std::to_string(i) + ".com";
}

// The hosts file of count sites.
inline std::string SitesHostsText(int count) {
    std::string text = "127.0.0.1 localhost\n";
    for (int i = 0; i < count; ++i)
        text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1 " +
                SiteDomain(i) + " www." + SiteDomain(i) + "\n";
    return text;
}

} // namespace ardentia::bench
