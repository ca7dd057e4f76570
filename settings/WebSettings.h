#pragma once
// The settings of the console's server (korvane-cli serve): where it listens, the address users
// type when a reverse proxy stands in front of it, its certificate and key for HTTPS, and how long
// a login lasts. Their defaults keep the server on this machine only, over plain HTTP.

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

inline constexpr std::string_view kDefaultWebListen = "127.0.0.1:8937";
inline constexpr int kDefaultWebSessionHours = 12;
// Thirty days: a login kept longer is a login nobody remembers to end.
inline constexpr int kMaxWebSessionHours = 720;

struct WebSettings {
    std::string listen{kDefaultWebListen}; // ADDRESS:PORT the server listens on
    // The address users type when a reverse proxy stands in front ("https://console.example.com");
    // empty: none. Requests naming it in Host or Origin are taken besides the listen address.
    std::string publicUrl;
    std::string tlsCert; // PEM certificate chain; with tlsKey: HTTPS only
    std::string tlsKey;  // PEM private key
    int sessionHours = kDefaultWebSessionHours;

    bool operator==(const WebSettings&) const = default;
};

inline constexpr std::string_view kWebListenKey = "web_listen";
inline constexpr std::string_view kWebPublicUrlKey = "web_public_url";
inline constexpr std::string_view kWebTlsCertKey = "web_tls_cert";
inline constexpr std::string_view kWebTlsKeyKey = "web_tls_key";
inline constexpr std::string_view kWebSessionHoursKey = "web_session_hours";

bool IsWebKey(std::string_view key);

// An address the server may listen on: an IPv4 address, a bracketed IPv6 address or "localhost"
// (127.0.0.1), then ":PORT" (0 to 65535; 0: a free port the system picks). Names are not looked
// up: what the server listens on never depends on a name service.
struct ListenAddress {
    std::string host; // the literal without brackets ("127.0.0.1", "::1")
    unsigned short port = 0;
    bool ipv6 = false;
    // Loopback only (127.0.0.0/8, ::1): no other machine can connect.
    bool loopback() const;
    // The wildcard address (0.0.0.0, ::): every interface.
    bool wildcard() const;
    // host:port, the IPv6 form in brackets.
    std::string text() const;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The public address: "http://" or "https://", a host name or address, an optional ":PORT", an
// optional "/" and nothing after it (the console is served from the root of its host).
struct PublicUrl {
    bool https = false;
    std::string host; // lower-case; an IPv6 literal keeps its brackets
    unsigned short port = 0;
    // The origin a browser sends for it: scheme://host, with :port when not the scheme's default.
    std::string origin() const;
    // What a browser sends as Host for it: host, with :port when not the scheme's default.
    std::string hostHeader() const;
};
std::optional<PublicUrl> ParsePublicUrl(std::string_view text);

// When value (already trimmed) is valid for key, stores it and returns true.
bool ApplyWebSetting(WebSettings& settings, std::string_view key, std::string_view value);
// The value as the settings file holds it.
std::string WebSettingText(const WebSettings& settings, std::string_view key);

} // namespace ardentia
