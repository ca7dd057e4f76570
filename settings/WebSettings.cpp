/*
 * Validates and stores the five web server settings under the key names the header declares.
 * ApplyWebSetting checks a value with the parser for its key and only then copies the value's own
 * text into WebSettings. The parsers are ParseListenAddress, ParsePublicUrl, a control-character
 * test for the certificate and key, and ParseWhole for the hours. WebSettingText reads each value
 * back in that stored form. The parsers share local helpers: ParseWhole for ports and hours,
 * inet_pton for address literals and IsHostName for DNS names, and nothing here looks a name up.
 */
#include "settings/WebSettings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

namespace ardentia {
namespace {

// The keys IsWebKey accepts; ApplyWebSetting and WebSettingText test the same constants one by
// one, so a key added here needs a branch in both.
constexpr std::array kWebKeys = {kWebListenKey, kWebPublicUrlKey, kWebTlsCertKey, kWebTlsKeyKey,
                                 kWebSessionHoursKey};

// A whole number from least to most, in decimal digits only.
std::optional<unsigned> ParseWhole(std::string_view text, unsigned least, unsigned most) {
    // Signs, spaces and empty text are refused before parsing, and at most nine digits keep the
    // value under one billion; leading zeros pass, so "08937" gives 8937.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The range is checked after parsing: with 0 to 65535, "65536" passes the digit test and is
    // refused here.
    if (error != std::errc{} || end != text.data() + text.size() || port < least || port > most)
        return std::nullopt;
    return port;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Only C0 controls and DEL count; bytes 0x80 and above pass, so UTF-8 text is kept.
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsIpv4(const std::string& text) {
    in_addr address{};
    // inet_pton returns 1 only for a complete, valid literal, so a trailing space or a short form
    // like "127.1" gives false.
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A DNS name: labels of letters, digits and hyphens, not beginning or ending with a hyphen.
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t start = 0;
    // The condition is <= so the label after the last dot is checked too: for "a.b" the second
    // find gives npos, dot becomes size() and start moves past the end. A leading, trailing or
    // doubled dot yields an empty label and false.
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        start = dot + 1;
    }
    return true;
}

} // namespace

bool IsWebKey(std::string_view key) {
    return std::find(kWebKeys.begin(), kWebKeys.end(), key) != kWebKeys.end();
}

bool ListenAddress::loopback() const {
    // Compared as text: for IPv6 only the spelling "::1" counts, for IPv4 any host beginning
    // "127.".
    if (ipv6)
        return host == "::1";
    return host.rfind("127.", 0) == 0;
}

bool ListenAddress::wildcard() const {
    if (ipv6) {
        in6_addr address{};
        // IPv6 is tested on the parsed bytes, so "::" and "0:0:0:0:0:0:0:0" both count as the
        // wildcard; IPv4 is compared as text.
        return ::inet_pton(AF_INET6, host.c_str(), &address) == 1 &&
               IN6_IS_ADDR_UNSPECIFIED(&address);
    }
    return host == "0.0.0.0";
}

std::string ListenAddress::text() const {
    // Brackets keep the IPv6 colons apart from the port: host "::1" with port 8937 gives
    // "[::1]:8937".
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress address;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // A bracketed form must read "[literal]:" followed by the port; "[::1]" alone or
        // "[::1]x80" is refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        address.ipv6 = true;
        // close + 2 skips "]:"; an empty port is refused later by ParseWhole.
        port = text.substr(close + 2);
        if (!IsIpv6(address.host))
            return std::nullopt;
    } else {
        // The last colon splits host from port, so an unbracketed IPv6 literal leaves colons in
        // the host and fails the IPv4 test.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (address.host == "localhost")
            address.host = "127.0.0.1";
        if (!IsIpv4(address.host))
            return std::nullopt;
    }
    // Port 0 is allowed here (the system picks one), unlike in ParsePublicUrl.
    const auto number = ParseWhole(port, 0, 65535);
    if (!number)
        return std::nullopt;
    address.port = static_cast<unsigned short>(*number);
    return address;
}

std::string PublicUrl::origin() const {
    return (https ? "https://" : "http://") + hostHeader();
}

std::string PublicUrl::hostHeader() const {
    // Port 0 means the URL named none. For example, http with 8080 gives "host:8080", while https
    // with 443 gives "host".
    if (port == 0 || port == (https ? 443 : 80))
        return host;
    return host + ":" + std::to_string(port);
}

std::optional<PublicUrl> ParsePublicUrl(std::string_view text) {
    PublicUrl url;
    // Lower-casing first makes the scheme match case-insensitive and stores the host lower-case.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    std::string_view rest = lower;
    if (rest.rfind("https://", 0) == 0) {
        url.https = true;
        rest.remove_prefix(8);
    } else if (rest.rfind("http://", 0) == 0) {
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // Only one trailing "/" is dropped; a path, a second slash or a query stays in rest and fails
    // the host or port checks below.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (!IsIpv6(std::string(rest.substr(1, close - 1))))
            return std::nullopt;
        // Unlike ListenAddress the host keeps its brackets, so origin() and hostHeader() give
        // "[::1]:8080" as a browser writes it.
        url.host = std::string(rest.substr(0, close + 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else {
        // Here the first colon splits, since a host name or IPv4 address holds none.
        const auto colon = rest.find(':');
        url.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
        if (!IsIpv4(url.host) && !IsHostName(url.host))
            return std::nullopt;
    }
    if (!port.empty()) {
        // Port 0 is refused: in PublicUrl, 0 means no port was given.
        const auto number = ParseWhole(port, 1, 65535);
        if (!number)
            return std::nullopt;
        url.port = static_cast<unsigned short>(*number);
    }
    return url;
}

bool ApplyWebSetting(WebSettings& settings, std::string_view key, std::string_view value) {
    if (key == kWebListenKey) {
        // The parse is only a check; the text is stored as given, so "localhost:8937" stays as
        // typed.
        if (!ParseListenAddress(value))
            return false;
        settings.listen = std::string(value);
        return true;
    }
    if (key == kWebPublicUrlKey) {
        // An empty value is valid and clears the public URL.
        if (!value.empty() && !ParsePublicUrl(value))
            return false;
        settings.publicUrl = std::string(value);
        return true;
    }
    if (key == kWebTlsCertKey || key == kWebTlsKeyKey) {
        // Only control characters are refused; an empty value clears the path.
        if (HasControl(value))
            return false;
        (key == kWebTlsCertKey ? settings.tlsCert : settings.tlsKey) = std::string(value);
        return true;
    }
    if (key == kWebSessionHoursKey) {
        // The range is 1 to kMaxWebSessionHours, 720. A value such as "0" or "721" returns false
        // and leaves the hours unchanged.
        const auto hours = ParseWhole(value, 1, kMaxWebSessionHours);
        if (!hours)
            return false;
        settings.sessionHours = static_cast<int>(*hours);
        return true;
    }
    // An unknown key changes nothing.
    return false;
}

std::string WebSettingText(const WebSettings& settings, std::string_view key) {
    if (key == kWebListenKey)
        return settings.listen;
    if (key == kWebPublicUrlKey)
        return settings.publicUrl;
    if (key == kWebTlsCertKey)
        return settings.tlsCert;
    if (key == kWebTlsKeyKey)
        return settings.tlsKey;
    if (key == kWebSessionHoursKey)
        return std::to_string(settings.sessionHours);
    // An unknown key reads as empty text.
    return {};
}

} // namespace ardentia
