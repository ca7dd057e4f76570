/*
 * Creates a uniquely named private folder under the system temporary directory, falling back to
 * /tmp, and deletes it recursively on destruction, ignoring errors.
 */
#include "web/TempFolder.h"

#include "text/Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace ardentia::web {

TempFolder::TempFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    // mkdtemp rewrites the six X's in place, so pattern becomes the folder's path.
    std::string pattern = (base / "ardentia-console-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data()))
        throw Error("无法创建临时文件夹：" + std::string(std::strerror(errno)));
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace ardentia::web
