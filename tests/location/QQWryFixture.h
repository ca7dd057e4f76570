#pragma once
// Helpers of the IP data file tests: GBK texts, address numbers and data files in a private
// temporary folder.

#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace ardentia::testing {

// The GBK form of a UTF-8 literal, as the data file holds its texts.
inline std::string G(const char* utf8) {
    return Utf8ToGbk(utf8);
}

inline std::uint32_t Ip(const char* dotted) {
    return static_cast<std::uint32_t>(TQQWry::AddressToNumber(dotted));
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qqwry-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes bytes to the file name inside the folder; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = m_path / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The message of the Error that statement raises, or "(no error)".
template <typename Statement> std::string ErrorOf(Statement&& statement) {
    try {
        statement();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace ardentia::testing
