/*
 * Decides whether a Host or Origin header value names this console. Both are lowered, first
 * compared whole against the public URL, then split into host and port and matched against the
 * listen address by listenHostAllowed.
 */
#include "web/HostCheck.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>

namespace ardentia::web {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

// Splits "host[:port]" ("[v6][:port]"); false when malformed.
bool SplitHost(std::string_view text, std::string_view& host, std::string_view& port) {
    // An empty value is malformed.
    if (text.empty())
        return false;
    // "[::1]:8080" gives host "[::1]", brackets kept, and port "8080"; "[::1]x" is refused.
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        return true;
    }
    // Unbracketed text splits at the first colon, so "a:b:c" gives port "b:c", which matches no
    // listen port.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    return !host.empty();
}

bool IsAddressLiteral(std::string_view host) {
    // Bracketed text must parse as IPv6, any other as dotted IPv4; a name such as "example" is
    // never a literal.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string inside(host.substr(1, host.size() - 2));
        in6_addr address{};
        return ::inet_pton(AF_INET6, inside.c_str(), &address) == 1;
    }
    const std::string text(host);
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

} // namespace

HostCheck::HostCheck(const ListenAddress& listen, const std::optional<PublicUrl>& publicUrl,
                     bool tls)
    : m_listen(listen), m_public(publicUrl), m_tls(tls) {}

bool HostCheck::listenHostAllowed(std::string_view host, std::string_view port) const {
    const std::string listenPort = std::to_string(m_listen.port);
    // Listening on 80 without TLS, "host" with no port passes; listening on 8080 needs ":8080"
    // written out.
    const bool portMatches =
        port == listenPort || (port.empty() && m_listen.port == (m_tls ? 443 : 80));
    if (!portMatches)
        return false;
    // An IPv6 listen host is bracketed and lowered to match the split form of the header.
    const std::string listenHost = m_listen.ipv6 ? "[" + m_listen.host + "]" : m_listen.host;
    if (host == Lower(listenHost))
        return true;
    if (m_listen.loopback() && host == "localhost")
        return true;
    // A wildcard listen accepts any address literal with the right port, never a name.
    return m_listen.wildcard() && IsAddressLiteral(host);
}

bool HostCheck::hostAllowed(std::string_view header) const {
    const std::string host = Lower(header);
    if (m_public && host == Lower(m_public->hostHeader()))
        return true;
    // The public address with its default port spelled out.
    if (m_public && m_public->port == 0 &&
        host == Lower(m_public->host) + (m_public->https ? ":443" : ":80"))
        return true;
    std::string_view name, port;
    if (!SplitHost(host, name, port))
        return false;
    return listenHostAllowed(name, port);
}

bool HostCheck::originAllowed(std::string_view header) const {
    const std::string origin = Lower(header);
    if (m_public && (origin == Lower(m_public->origin())))
        return true;
    const std::string_view scheme = m_tls ? "https://" : "http://";
    // The origin must use the scheme this server speaks; the rest after it is split like a Host
    // value.
    if (origin.rfind(scheme, 0) != 0)
        return false;
    std::string_view name, port;
    if (!SplitHost(std::string_view(origin).substr(scheme.size()), name, port))
        return false;
    return listenHostAllowed(name, port);
}

} // namespace ardentia::web
