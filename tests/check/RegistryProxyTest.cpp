// The registry query through proxies written for the tests (tests/support/TestProxies.h), all on
// 127.0.0.1, to the stand-in: what each proxy forwarded, its login, a proxy that refuses or is not
// there, and the environment's proxy, taken only when the setting says "env".
#include "check/RegistryPost.h"
#include "check/RegistryProxy.h"

#include "tests/support/TestProxies.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

using namespace ardentia;
using namespace ardentia::standin;
using namespace ardentia::test;

namespace {

RegistryAnswer Post(const RegistryStandin& standin, std::string_view proxy,
                    std::string host = {}) {
    EventPacer events;
    return PostRegistryQuery(host.empty() ? standin.host() : host, "example.com", events, nullptr,
                             proxy);
}

// "http://127.0.0.1:5" with a login put in: "http://user:password@127.0.0.1:5".
std::string WithLogin(const std::string& url, const std::string& login) {
    const auto at = url.find("://") + 3;
    return url.substr(0, at) + login + "@" + url.substr(at);
}

constexpr const char* kRequestLine = "POST /chaxun/ggcx_ok.jsp HTTP/1.0\r\n";

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_old[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_old)
            set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_old;
};

// Every proxy variable unset, then the given ones.
ScopedEnvironment ProxyEnvironment(std::map<std::string, std::optional<std::string>> values) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        values.try_emplace(name, std::nullopt);
    return ScopedEnvironment(std::move(values));
}

TEST(RegistryProxy, AnHttpProxyForwardsTheQueryWithItsLoginApart) {
    RegistryStandin standin;
    TestHttpProxy proxy;
    proxy.requireLogin("me:p@ss word");
    const auto answer = Post(standin, WithLogin(proxy.url(), "me:p%40ss%20word"));
    ASSERT_TRUE(answer.delivered) << answer.failure;

    const auto forwarded = proxy.forwarded(1);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].target, standin.host());
    EXPECT_EQ(forwarded[0].login, "me:p@ss word");
    EXPECT_EQ(forwarded[0].bytes.rfind(kRequestLine, 0), 0u) << forwarded[0].bytes;
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].domain(), "example.com");
    EXPECT_EQ(requests[0].header("Host"), standin.host());
}

TEST(RegistryProxy, ASocksProxyForwardsTheQueryAfterItsLogin) {
    RegistryStandin standin;
    TestSocksProxy proxy;
    proxy.requireLogin("me:s3cret");
    const auto answer = Post(standin, WithLogin(proxy.url(), "me:s3cret"));
    ASSERT_TRUE(answer.delivered) << answer.failure;
    auto forwarded = proxy.forwarded(1);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].target, standin.host());
    EXPECT_FALSE(forwarded[0].nameGiven) << "socks5:// resolves the name itself";
    EXPECT_EQ(forwarded[0].login, "me:s3cret");
    EXPECT_EQ(forwarded[0].bytes.rfind(kRequestLine, 0), 0u) << forwarded[0].bytes;
    EXPECT_EQ(standin.requests().size(), 1u);

    // socks5h:// leaves the name to the proxy.
    TestSocksProxy resolving;
    const std::string named = "localhost:" + std::to_string(standin.port());
    const auto viaName = Post(standin, resolving.url(true), named);
    ASSERT_TRUE(viaName.delivered) << viaName.failure;
    forwarded = resolving.forwarded(1);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].target, named);
    EXPECT_TRUE(forwarded[0].nameGiven);
}

TEST(RegistryProxy, AProxyThatRefusesOrIsNotThereFailsTheQueryAndIsNamedMasked) {
    RegistryStandin standin;
    TestHttpProxy http;
    http.requireLogin("me:right");
    TestSocksProxy socks;
    socks.requireLogin("me:right");
    const std::string closed = "socks5://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    struct Case {
        std::string url;
        std::string named;
    } cases[] = {
        {WithLogin(http.url(), "me:hunter2"), "proxy http://me:***@127.0.0.1:" +
                                                  std::to_string(http.port())},
        {WithLogin(socks.url(), "me:hunter2"), "proxy socks5://me:***@127.0.0.1:" +
                                                   std::to_string(socks.port())},
        {WithLogin(closed, "me:hunter2"), "proxy " + WithLogin(closed, "me:***")},
    };
    for (const auto& c : cases) {
        const auto answer = Post(standin, c.url);
        EXPECT_FALSE(answer.delivered) << c.url;
        EXPECT_FALSE(answer.stopped);
        EXPECT_NE(answer.failure.find("(" + c.named + ")"), std::string::npos) << answer.failure;
        EXPECT_EQ(answer.failure.find("hunter2"), std::string::npos) << answer.failure;
    }
    EXPECT_EQ(http.refusedLogins(), 1);
    EXPECT_EQ(socks.refusedLogins(), 1);
    EXPECT_TRUE(standin.requests().empty());
}

TEST(RegistryProxy, TheEnvironmentsProxyIsTakenOnlyWithEnv) {
    RegistryStandin standin;
    TestHttpProxy proxy;
    TestSocksProxy socks;
    {
        const auto environment = ProxyEnvironment({{"http_proxy", proxy.url()},
                                                   {"HTTP_PROXY", proxy.url()},
                                                   {"all_proxy", proxy.url()}});
        // The default: directly, whatever the environment says.
        ASSERT_TRUE(Post(standin, "").delivered);
        EXPECT_TRUE(proxy.forwarded().empty());
        EXPECT_EQ(standin.requests().size(), 1u);

        const auto answer = Post(standin, "env");
        ASSERT_TRUE(answer.delivered) << answer.failure;
        EXPECT_EQ(proxy.forwarded(1).size(), 1u);
        EXPECT_EQ(standin.requests().size(), 2u);
    }
    {
        // no_proxy names the registry's host: directly.
        const auto environment =
            ProxyEnvironment({{"http_proxy", proxy.url()}, {"no_proxy", "localhost,127.0.0.1"}});
        ASSERT_TRUE(Post(standin, "env").delivered);
        EXPECT_EQ(proxy.forwarded().size(), 1u);
        EXPECT_EQ(standin.requests().size(), 3u);
    }
    {
        // Without http_proxy, all_proxy; a bare host:port is an http:// proxy.
        const auto environment = ProxyEnvironment({{"ALL_PROXY", socks.url()}});
        ASSERT_TRUE(Post(standin, "env").delivered);
        EXPECT_EQ(socks.forwarded(1).size(), 1u);
        const auto bare = ProxyEnvironment({{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
        ASSERT_TRUE(Post(standin, "env").delivered);
        EXPECT_EQ(proxy.forwarded(2).size(), 2u);
    }
    {
        // A proxy variable that is not a proxy address fails the query and is named.
        const auto environment = ProxyEnvironment({{"http_proxy", "ftp://me:hunter2@127.0.0.1:21"}});
        const auto answer = Post(standin, "env");
        EXPECT_FALSE(answer.delivered);
        EXPECT_NE(answer.failure.find("http_proxy"), std::string::npos) << answer.failure;
        EXPECT_EQ(answer.failure.find("hunter2"), std::string::npos) << answer.failure;
        EXPECT_EQ(standin.requests().size(), 5u);
    }
}

TEST(RegistryProxy, RouteOfTheSettingAndTheEnvironment) {
    const std::map<std::string, std::string> variables = {
        {"http_proxy", "http://u:pw@proxy.lower:3128/"},
        {"HTTP_PROXY", "http://proxy.upper:3128"},
        {"all_proxy", "socks5h://proxy.all:1080"},
        {"NO_PROXY", ".internal,10.0.0.0/8"}};
    const EnvironmentVariable environment = [&](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
    RegistryRoute route = RegistryRouteOf("env", environment);
    ASSERT_TRUE(route.proxy);
    EXPECT_EQ(route.proxy->url(), "http://proxy.lower:3128");
    EXPECT_EQ(route.proxy->password, "pw");
    EXPECT_EQ(route.noProxy, ".internal,10.0.0.0/8");
    EXPECT_EQ(route.named(), "proxy http://u:***@proxy.lower:3128 from http_proxy");

    route = RegistryRouteOf("", environment);
    EXPECT_FALSE(route.proxy);
    EXPECT_TRUE(route.problem.empty());
    route = RegistryRouteOf("socks5://proxy.set:1080", environment);
    ASSERT_TRUE(route.proxy);
    EXPECT_EQ(route.proxy->url(), "socks5://proxy.set:1080");
    EXPECT_EQ(route.noProxy, "") << "the setting's proxy serves every host";
    EXPECT_EQ(route.named(), "proxy socks5://proxy.set:1080");

    route = RegistryRouteOf("env", [](const char*) -> const char* { return nullptr; });
    EXPECT_FALSE(route.proxy);
    EXPECT_TRUE(route.problem.empty()) << "no proxy in the environment: directly";
}

} // namespace
