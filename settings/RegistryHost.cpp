/*
 * Checks a registry host text. It takes a bracketed IPv6 address of hex digits, colons and dots,
 * or a name or IPv4 address of letters, digits, dots and hyphens, at most 253 long and not
 * starting with "." or "-". Either may be followed by a port that must parse whole to 1-65535. The
 * first colon splits a name from its port, so "a:b:80" fails on "b:80"; unlike the proxy check,
 * "_" is refused.
 */
#include "settings/RegistryHost.h"

#include <cctype>
#include <charconv>
#include <system_error>

namespace ardentia {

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
        // "[::1]:" has its colon but no port, and is refused.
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
        // from_chars takes no "+", "-1" falls below 1, and a number too large for int sets ec.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535)
            return false;
    }
    return true;
}

} // namespace ardentia
