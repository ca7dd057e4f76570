#pragma once
// A folder of the console's own for a file on its way in (an upload) or out (an export): made
// private to its owner in the system's temporary folder, removed with everything in it at the
// end of its scope.

#include <filesystem>

namespace ardentia::web {

class TempFolder {
public:
    TempFolder(); // throws Error when it cannot be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace ardentia::web
