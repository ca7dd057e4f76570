#pragma once
// The names the batch check tests resolve; every other name fails at once.

#include <string>

namespace ardentia::test {

inline std::string BatchHostsText() {
    return "127.0.0.1 localhost\n"
           "10.1.2.3 filed-site.com www.filed-site.com\n"
           "10.1.2.4 review-site.com\n"
           "10.1.2.5 notfiled-site.com\n"
           "10.1.2.6 slow-site.com\n";
}

} // namespace ardentia::test
