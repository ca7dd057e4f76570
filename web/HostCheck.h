#pragma once
// Which Host and Origin a request may name: the address the server listens on, and the public
// address users type when a reverse proxy stands in front (web_public_url). Any other name is
// refused, so that a hostile page whose name is made to point at this machine (DNS rebinding)
// cannot reach a console listening on loopback.
//
// Besides the listen address itself: "localhost" when it listens on loopback, and any address
// literal (never a name) when it listens on every interface, with the port it listens on; the
// port may be left out when it is the scheme's default.

#include "settings/WebSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace ardentia::web {

class HostCheck {
public:
    // listen: with the port really listened on; tls: the server speaks HTTPS.
    HostCheck(const ListenAddress& listen, const std::optional<PublicUrl>& publicUrl, bool tls);

    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;

private:
    bool listenHostAllowed(std::string_view host, std::string_view port) const;
    ListenAddress m_listen;
    std::optional<PublicUrl> m_public;
    bool m_tls;
};

} // namespace ardentia::web
