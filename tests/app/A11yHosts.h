#pragma once
// The names the accessibility run test resolves (its sites'); every other name fails at once.

#include <string>

namespace ardentia::test {

inline constexpr int kA11ySites = 3;

inline std::string A11yHostsText() {
    return "127.0.0.1 localhost site0.test site1.test site2.test\n";
}

} // namespace ardentia::test
