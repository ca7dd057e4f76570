#pragma once
// How a registry query reaches the registry: directly, through the proxy of the proxy setting,
// or, with the setting "env", through the one the usual environment variables name. The
// variables are read here, not by the HTTP client, so that which ones count is the program's own
// rule and a bad one is named: http_proxy (or HTTP_PROXY), else all_proxy (or ALL_PROXY), with
// the hosts of no_proxy (or NO_PROXY) reached directly. The registry is asked over http only.

#include "settings/ProxySetting.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

struct RegistryRoute {
    std::optional<ProxyAddress> proxy; // none: directly
    // Hosts reached directly in spite of the proxy, in no_proxy's form (names, domains, addresses,
    // "*"): only from the environment.
    std::string noProxy;
    std::string source;  // the variable the proxy came from; empty for the setting
    std::string problem; // not empty: the proxy cannot be used, and a query fails with this

    // The proxy as a failure names it, its password masked: "proxy http://u:***@host:port"
    // (+ " from http_proxy"); empty without a proxy.
    std::string named() const;
};

// A variable of the environment; nullptr when unset.
using EnvironmentVariable = std::function<const char*(const char*)>;

// The route for a proxy setting (empty, "env" or a proxy address). The environment is read only
// for "env".
RegistryRoute RegistryRouteOf(std::string_view proxySetting,
                              const EnvironmentVariable& variable = {});

} // namespace ardentia
