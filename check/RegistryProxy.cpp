#include "check/RegistryProxy.h"

#include <cstdlib>

namespace ardentia {

std::string RegistryRoute::named() const {
    if (!proxy)
        return {};
    return "proxy " + proxy->shown() + (source.empty() ? "" : " from " + source);
}

RegistryRoute RegistryRouteOf(std::string_view proxySetting, const EnvironmentVariable& variable) {
    RegistryRoute route;
    if (proxySetting.empty())
        return route;
    if (proxySetting != kProxyFromEnvironment) {
        route.proxy = ParseProxyAddress(proxySetting);
        if (!route.proxy)
            route.problem = "the proxy setting \"" + MaskProxySetting(proxySetting) +
                            "\" is not a proxy address";
        return route;
    }
    const EnvironmentVariable get =
        variable ? variable : EnvironmentVariable([](const char* name) { return std::getenv(name); });
    const auto first = [&](std::initializer_list<const char*> names) -> std::pair<std::string, std::string> {
        for (const char* name : names)
            if (const char* value = get(name); value && *value)
                return {name, value};
        return {};
    };
    const auto [name, value] = first({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    if (name.empty())
        return route; // no proxy in the environment: directly
    route.source = name;
    route.proxy = ParseProxyAddress(value, true);
    if (!route.proxy)
        route.problem = "the proxy in " + name + " (\"" + MaskProxySetting(value) +
                        "\") is not an http://, https://, socks5:// or socks5h:// proxy address";
    route.noProxy = first({"no_proxy", "NO_PROXY"}).second;
    return route;
}

} // namespace ardentia
