/*
 * Parses, checks and masks proxy addresses. ParseProxyAddress refuses any space, control or
 * non-ASCII byte, takes the scheme (or http for a bare address when bareIsHttp), drops one
 * trailing slash, splits off a percent-decoded login at the last "@", and leaves the rest to
 * IsProxyHostPort. IsProxySetting accepts that, an empty text or "env". MaskProxySetting works on
 * the raw text without parsing, so an invalid setting is masked as well.
 */
#include "settings/ProxySetting.h"
#include "text/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace ardentia {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A percent-encoded part of a login; nullopt when an escape is broken.
std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // An escape needs two characters after the "%": for "a%4", i is 1 and i + 2 is 3, the
        // size, so it is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives high 4 and low 1: 4 * 16 + 1 = 65.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

bool IsPort(std::string_view port) {
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return false;
    // At most five digits, so stoi cannot overflow; "0" and "99999" still fail the range.
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional :port.
bool IsProxyHostPort(std::string_view text) {
    std::string_view host = text, port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        // At least two characters inside the brackets: "[::]" passes, "[]" and "[:]" do not.
        if (close == std::string_view::npos || close < 3)
            return false;
        const std::string_view inside = host.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        const std::string_view rest = host.substr(close + 1);
        if (rest.empty())
            return true;
        return rest.front() == ':' && IsPort(rest.substr(1));
    }
    // Outside brackets the last ":" starts the port: "proxy:8080" gives host "proxy". With more
    // colons, as in "a:b:80", the host keeps one and fails the character check.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (!IsPort(port))
            return false;
    }
    return !host.empty() && host.size() <= 253 && host.front() != '.' && host.front() != '-' &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                      c == '_';
           });
}

} // namespace

std::string ProxyAddress::shown() const {
    std::string text = scheme + "://";
    if (!user.empty())
        text += user + (password.empty() ? "" : ":***") + "@";
    return text + hostPort;
}

std::optional<ProxyAddress> ParseProxyAddress(std::string_view text, bool bareIsHttp) {
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte >= 0x7F;
        }))
        return std::nullopt;
    ProxyAddress address;
    std::string_view rest = text;
    if (const auto schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) {
        address.scheme = Lower(text.substr(0, schemeEnd));
        rest = text.substr(schemeEnd + 3);
    } else if (bareIsHttp) {
        address.scheme = "http";
    } else {
        return std::nullopt;
    }
    if (address.scheme != "http" && address.scheme != "https" && address.scheme != "socks5" &&
        address.scheme != "socks5h")
        return std::nullopt;
    // A trailing slash is common in the environment variables; any other path is not an address
    // of a proxy.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // After the slash is dropped, any "/", "?" or "#" left means a path, query or fragment, and
    // the text is refused.
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return std::nullopt;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = login.find(':');
        const auto user = PercentDecoded(login.substr(0, colon));
        const auto password = colon == std::string_view::npos
                                  ? std::optional<std::string>(std::string())
                                  : PercentDecoded(login.substr(colon + 1));
        // An empty user name, as in "@host", is refused. So are two "@" signs, which put one
        // inside the login. A login without ":" gets an empty password.
        if (!user || !password || user->empty() || login.find('@') != std::string_view::npos)
            return std::nullopt;
        address.user = *user;
        address.password = *password;
    }
    if (!IsProxyHostPort(rest))
        return std::nullopt;
    address.hostPort = std::string(rest);
    return address;
}

std::string MaskProxySetting(std::string_view text) {
    // With no scheme the login would start at the beginning of the text.
    const auto schemeEnd = text.find("://");
    const auto loginStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at < loginStart)
        return std::string(text);
    const auto colon = text.find(':', loginStart);
    // A colon after the "@" belongs to the port: "bob@h:1" has no password and is returned as it
    // is.
    if (colon == std::string_view::npos || colon > at)
        return std::string(text);
    return std::string(text.substr(0, colon)) + ":***" + std::string(text.substr(at));
}

bool IsProxySetting(std::string_view text) {
    return text.empty() || text == kProxyFromEnvironment || ParseProxyAddress(text).has_value();
}

} // namespace ardentia
