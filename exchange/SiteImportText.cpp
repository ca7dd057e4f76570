// The text side of the import: reading the file, splitting it into lines, the 255-byte cut.
#include "exchange/SiteImport.h"
#include "text/Error.h"
#include "text/GbkCut.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace ardentia {

std::vector<std::string_view> SplitImportLines(std::string_view bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);

    std::vector<std::string_view> lines;
    // Room for every line at once: a long list would otherwise be moved a dozen times.
    lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.push_back(bytes.substr(start, i - start));
        // CR LF is one break; LF CR is two.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));
    return lines;
}

std::string_view CutImportLine(std::string_view line) {
    return CutGbkText(line, kImportLineLimit);
}

std::string ReadImportFile(const std::filesystem::path& file) {
    const auto fail = [&](const std::string& why) {
        return Error("无法读取文件“" + file.string() + "”：" + why);
    };
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw fail("这是一个文件夹");
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fail(errno == ENOENT   ? std::string("文件不存在")
                   : errno == EACCES ? std::string("没有读取权限")
                   : errno != 0      ? std::string(std::strerror(errno))
                                     : std::string("无法打开"));
    // Read straight into one string of the file's size.
    std::uintmax_t size = 0;
    if (std::filesystem::is_regular_file(file, ec)) {
        size = std::filesystem::file_size(file, ec);
        if (ec)
            size = 0;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // What the file holds beyond that (it grew meanwhile, or it is no regular file) comes after.
    char piece[65536];
    while (in) {
        in.read(piece, sizeof piece);
        bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw fail("读取出错");
    return bytes;
}

} // namespace ardentia
