#include "cli/CliSupport.h"

#include "text/Error.h"

#include <cctype>
#include <charconv>
#include <system_error>

namespace ardentia::cli {

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("cannot find the program's own folder: " + ec.message());
    return exe.parent_path();
}

OpenSites::OpenSites(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw Error("no site database at " + file.string() +
                    " (make an empty one with: korvane-cli init FILE)");
    try {
        m_database.open(file);
        m_list.RefreshSiteList();
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
}

void OpenSites::moveToId(std::int64_t id) {
    for (int row = 0; row < m_list.rowCount(); ++row) {
        if (m_list.idAt(row) == id) {
            m_list.moveTo(row);
            return;
        }
    }
    throw Error("no site with id " + std::to_string(id));
}

bool IsRegistryHost(std::string_view text) {
    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : text.substr(1, close - 1))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return false;
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port.empty())
            return false;
        host = {};
    } else {
        if (const auto colon = text.find(':'); colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
            return false;
        for (char c : host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
                return false;
    }
    if (!port.empty()) {
        int number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535)
            return false;
    }
    return true;
}

} // namespace ardentia::cli
