#pragma once
// The proxy the registry queries go through: none (the default), the one the usual environment
// variables name ("env"), or an http://, https://, socks5:// or socks5h:// address with an
// optional user:password@. The password is a secret: texts show the address with it masked.

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

// The proxy setting's value that takes the proxy from the environment.
inline constexpr std::string_view kProxyFromEnvironment = "env";

struct ProxyAddress {
    std::string scheme;   // http, https, socks5 or socks5h, in lower case
    std::string hostPort; // host[:port] as written; without a port libcurl's default is used
    std::string user;     // percent-decoded; empty: no login
    std::string password; // percent-decoded

    // scheme://host[:port]: the address without its login, as the HTTP client is given it.
    std::string url() const { return scheme + "://" + hostPort; }
    // The address as texts show it: the login's user kept, the password as "***".
    std::string shown() const;
};

// A proxy address; nullopt when text is not one. Without a scheme nothing is taken, unless
// bareIsHttp (as the environment variables are read by command-line tools): then "host:port" is
// an http:// proxy.
std::optional<ProxyAddress> ParseProxyAddress(std::string_view text, bool bareIsHttp = false);

// A proxy setting as texts show it, valid or not: everything after the user's name up to the last
// "@" (the password, whatever it holds) masked as "***".
std::string MaskProxySetting(std::string_view text);

// Whether text (trimmed) is a valid proxy setting: empty, "env" or a proxy address.
bool IsProxySetting(std::string_view text);

} // namespace ardentia
