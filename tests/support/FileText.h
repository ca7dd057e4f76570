#pragma once
// Whole files as byte strings, for tests that write a file and read one back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ardentia::test {

// Every byte of the file; empty when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writes text as the whole file, making its folder first.
inline void WriteFileText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace ardentia::test
