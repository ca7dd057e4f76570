#pragma once
// Small data files that together hold every form a reader meets: the seed corpus of the
// reader's fuzz target.

#include <string>
#include <utility>
#include <vector>

namespace ardentia::tools {

// (file name, file bytes) pairs.
std::vector<std::pair<std::string, std::string>> SeedFiles();

} // namespace ardentia::tools
