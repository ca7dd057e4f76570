// The reasons the desktop shows, in Chinese: the failures the registry query really gives against
// loopback servers, and the texts of the HTTP client, SQLite and the alerts that cannot be made
// here (a name that does not resolve, a full disk).
#include "check/ChineseReason.h"
#include "check/RegistryPost.h"

#include "tests/support/TestProxies.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace ardentia;
using namespace ardentia::standin;
using namespace ardentia::test;

namespace {

// A loopback port on which nothing listens: bound, never listening, so no other test takes it.
struct ClosedPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    ClosedPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd); }
};

// Two English words in a row: an English phrase left in the text.
bool HasEnglishPhrase(const std::string& text) {
    return std::regex_search(text, std::regex("[A-Za-z]{2,} [A-Za-z]{2,}"));
}

} // namespace

TEST(ChineseReason, TheRegistryQuerysOwnFailuresReadInChinese) {
    ClosedPort closed;
    const std::string closedHost = "127.0.0.1:" + std::to_string(closed.port);
    const auto refused = PostRegistryQuery(closedHost, "example.com");
    ASSERT_FALSE(refused.delivered);
    EXPECT_EQ(ChineseReason(refused.failure), "无法连接到 127.0.0.1:" + std::to_string(closed.port))
        << refused.failure;

    RegistryStandin standin;
    Behaviour unavailable;
    unavailable.status = 503;
    standin.setAnswer("example.com", unavailable);
    const auto status = PostRegistryQuery(standin.host(), "example.com");
    EXPECT_EQ(ChineseReason(status.failure), "备案查询系统返回了错误状态码 503") << status.failure;

    Behaviour silent;
    silent.silent = true;
    standin.setAnswer("example.org", silent);
    const auto timedOut = PostRegistryQuery(standin.host(), "example.org");
    EXPECT_EQ(ChineseReason(timedOut.failure), "连接超时：备案查询系统 3 秒内没有应答")
        << timedOut.failure;

    // A proxy that asks for a login nobody gave, and one that cannot be reached: both named.
    TestHttpProxy proxy;
    proxy.requireLogin("me:secret");
    EventPacer events;
    const auto denied = PostRegistryQuery(standin.host(), "example.com", events, nullptr,
                                          "http://me:wrong@127.0.0.1:" +
                                              std::to_string(proxy.port()));
    EXPECT_EQ(ChineseReason(denied.failure), "代理服务器拒绝了请求（407）（代理 http://me:***@127.0.0.1:" +
                                                 std::to_string(proxy.port()) + "）")
        << denied.failure;
    const auto lost = PostRegistryQuery(standin.host(), "example.com", events, nullptr,
                                        "http://" + closedHost);
    EXPECT_EQ(ChineseReason(lost.failure),
              "无法连接到 " + closedHost + "（代理 http://" + closedHost + "）")
        << lost.failure;
    const auto bad = PostRegistryQuery(standin.host(), "example.com", events, nullptr, "ftp://x");
    EXPECT_EQ(ChineseReason(bad.failure), "代理设置“ftp://x”不是有效的代理地址") << bad.failure;
}

TEST(ChineseReason, TextsOfTheClientSqliteAndTheAlerts) {
    const struct {
        const char* english;
        const char* chinese;
    } cases[] = {
        {"Could not resolve host: registry.example", "无法解析主机名：registry.example"},
        {"Connection timed out", "连接超时"},
        {"Failed to connect to 10.0.0.9 port 80 after 10001 ms: Timeout was reached",
         "连接 10.0.0.9:80 超时"},
        {"Received HTTP code 407 from proxy after CONNECT", "代理服务器拒绝了请求（407）"},
        {"Maximum (15) redirects followed", "重定向次数过多（超过 15 次）"},
        {"the answer is longer than 4194304 bytes", "应答超过 4194304 字节"},
        {"Recv failure: Connection reset by peer", "接收数据失败：连接被对方重置"},
        {"stopped before the second query", "在第二次查询前已停止"},
        // The store's messages: a Chinese head and SQLite's own text.
        {"无法打开数据库文件：file is not a database", "无法打开数据库文件：文件不是有效的数据库"},
        {"数据库操作失败：database or disk is full", "数据库操作失败：数据库或磁盘已满"},
        {"数据库操作失败：database is locked", "数据库操作失败：数据库被其他程序锁定"},
        // The alerts' reasons carry the client's text in brackets or after the address.
        {"无法连接 smtp://127.0.0.1:8025（Failed to connect to 127.0.0.1 port 8025 after 0 ms: "
         "Couldn't connect to server）",
         "无法连接 smtp://127.0.0.1:8025（无法连接到 127.0.0.1:8025）"},
        {"通知发送失败：钉钉：https://oapi.example/robot：Empty reply from server",
         "通知发送失败：钉钉：https://oapi.example/robot：服务器返回了空应答"},
        // A robot's own refusal is quoted, not turned; Chinese stays as it is.
        {"机器人拒绝了消息（errcode 310000: sign not match）",
         "机器人拒绝了消息（errcode 310000: sign not match）"},
        {"网站列表没有打开", "网站列表没有打开"},
        // Nothing of an unknown reason is lost.
        {"something nobody foresaw happened", "错误：something nobody foresaw happened"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChineseReason(c.english), c.chinese) << c.english;
}

TEST(ChineseReason, NoKnownReasonKeepsAnEnglishWord) {
    for (const char* english :
         {"Could not resolve proxy: proxy.example", "Operation timed out with 0 bytes received",
          "Empty reply from server", "the HTTP client could not start",
          "the proxy in http_proxy (\"ftp://x\") is not an http://, https://, socks5:// or "
          "socks5h:// proxy address",
          "Can't complete SOCKS5 connection to 127.0.0.1. (1)",
          "attempt to write a readonly database", "unable to open database file"})
        EXPECT_FALSE(HasEnglishPhrase(ChineseReason(english))) << ChineseReason(english);
}
