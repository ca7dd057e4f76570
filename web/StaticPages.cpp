/*
 * Maps a request path to a file under the pages folder and reads the whole file into the response
 * body. The path must have one or two valid segments and a known extension.
 */
#include "web/StaticPages.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>

namespace ardentia::web {
namespace {

// Files over 1 MiB answer 404 rather than being read into memory.
constexpr std::size_t kMaxPageBytes = 1024 * 1024;

struct PageType {
    std::string_view extension;
    std::string_view contentType;
};
constexpr std::array kTypes = {
    PageType{".html", "text/html; charset=utf-8"},   PageType{".js", "text/javascript; charset=utf-8"},
    PageType{".css", "text/css; charset=utf-8"},     PageType{".svg", "image/svg+xml"},
    PageType{".png", "image/png"},                   PageType{".ico", "image/x-icon"},
    PageType{".json", "application/json"},
};

// Accepts 1 to 100 letters, digits, dots, underscores or hyphens, not starting with a dot, so '..'
// and hidden names never pass.
bool SegmentOk(std::string_view segment) {
    if (segment.empty() || segment.size() > 100 || segment.front() == '.')
        return false;
    for (const char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::filesystem::path DefaultPagesFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, pages is taken relative to the working directory.
    return ec ? std::filesystem::path("pages") : self.parent_path() / "pages";
}

std::optional<HttpResponse> ServePage(const std::filesystem::path& folder, const HttpRequest& request) {
    std::string_view path = request.path();
    // nullopt leaves API and metrics paths to the caller.
    if (path.starts_with("/api/") || path == "/api" || path == "/metrics")
        return std::nullopt;
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = ErrorResponse(405, "该地址不支持此请求方法");
        response.setHeader("Allow", "GET, HEAD");
        return response;
    }
    std::string relative = path == "/" ? std::string("index.html") : std::string(path.substr(1));
    std::string_view rest = relative;
    int segments = 0;
    bool ok = true;
    while (ok) {
        const auto slash = rest.find('/');
        // Example: css/site.css passes with two segments, a/b/c.css fails on the third, and a
        // doubled or trailing slash yields an empty segment that fails.
        ok = SegmentOk(rest.substr(0, slash)) && ++segments <= 2;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    const PageType* type = nullptr;
    // No listed extension is a suffix of another, so at most one matches.
    for (const PageType& candidate : kTypes)
        if (relative.ends_with(candidate.extension))
            type = &candidate;
    const std::filesystem::path file = folder / relative;
    std::error_code ec;
    // On error file_size returns its all-ones value, which also exceeds the limit.
    if (!ok || !type || !std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > kMaxPageBytes)
        return ErrorResponse(404, "没有这个地址");
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read that fails before end-of-file is answered like a missing file.
    if (!in.good() && !in.eof())
        return ErrorResponse(404, "没有这个地址");
    HttpResponse response;
    response.body = std::move(body);
    response.setHeader("Content-Type", type->contentType);
    response.setHeader("Cache-Control", "no-cache");
    return response;
}

} // namespace ardentia::web
