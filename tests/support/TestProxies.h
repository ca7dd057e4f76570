#pragma once
// Proxies for the tests, on 127.0.0.1 only, that forward to 127.0.0.1 only: an HTTP proxy
// (requests with an absolute URI, optionally asking for a Basic login) and a SOCKS5 proxy
// (RFC 1928, CONNECT, optionally with the user/password login of RFC 1929). Each records what it
// forwarded. A target other than the loopback address is refused, never reached.

#include "tests/notify/LoopbackServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ardentia::test {

// One connection a proxy forwarded.
struct Forwarded {
    std::string target; // host:port as the client named it
    std::string login;  // user:password the client gave; empty without one
    std::string bytes;  // what went from the client to the target
    bool nameGiven = false; // SOCKS5: the client named the host (not its address)
};

class TestProxyBase : public LoopbackServer {
public:
    // A login the proxy asks for ("user:password"); none: it asks for none.
    void requireLogin(std::string login) {
        const std::lock_guard lock(m_mutex);
        m_login = std::move(login);
    }
    std::vector<Forwarded> forwarded() const {
        const std::lock_guard lock(m_mutex);
        return m_forwarded;
    }
    // The connections forwarded once there are at least count of them: a connection is recorded
    // when both sides are done with it, which may come a little after the client has its answer.
    // Gives up after 10 s (the test then sees fewer).
    std::vector<Forwarded> forwarded(std::size_t count) const {
        std::unique_lock lock(m_mutex);
        m_recorded.wait_for(lock, std::chrono::seconds(10),
                            [&] { return m_forwarded.size() >= count; });
        return m_forwarded;
    }
    // Logins offered and refused.
    int refusedLogins() const {
        const std::lock_guard lock(m_mutex);
        return m_refused;
    }

protected:
    std::optional<std::string> wantedLogin() const {
        const std::lock_guard lock(m_mutex);
        return m_login;
    }
    void refused() {
        const std::lock_guard lock(m_mutex);
        ++m_refused;
    }

    static bool sendAll(int fd, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Exactly count bytes (fewer when the peer closes or the proxy stops).
    std::string readExactly(int fd, std::size_t count) {
        std::string bytes;
        while (bytes.size() < count && waitReadable(fd)) {
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // A connection to 127.0.0.1:port; -1 when refused.
    static int connectLoopback(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Passes bytes both ways until one side closes or the proxy stops; what the client sent
    // (after first) is recorded with the connection.
    void relay(int client, int target, Forwarded record, const std::string& first) {
        record.bytes = first;
        if (sendAll(target, first)) {
            pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
            while (!stopping()) {
                const int ready = ::poll(fds, 2, 100);
                if (ready < 0 && errno != EINTR)
                    break;
                if (ready <= 0)
                    continue;
                char buffer[4096];
                if (fds[0].revents) {
                    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                    if (got <= 0)
                        break;
                    record.bytes.append(buffer, static_cast<std::size_t>(got));
                    if (!sendAll(target, std::string(buffer, static_cast<std::size_t>(got))))
                        break;
                }
                if (fds[1].revents) {
                    const ssize_t got = ::recv(target, buffer, sizeof buffer, 0);
                    if (got <= 0 ||
                        !sendAll(client, std::string(buffer, static_cast<std::size_t>(got))))
                        break;
                }
            }
        }
        ::close(target);
        {
            const std::lock_guard lock(m_mutex);
            m_forwarded.push_back(std::move(record));
        }
        m_recorded.notify_all();
    }

    // The port of a loopback target "127.0.0.1:port" or "localhost:port"; nullopt otherwise.
    static std::optional<std::uint16_t> LoopbackPort(const std::string& host, const std::string& port) {
        if (host != "127.0.0.1" && host != "localhost")
            return std::nullopt;
        try {
            const int number = std::stoi(port);
            if (number > 0 && number < 65536)
                return static_cast<std::uint16_t>(number);
        } catch (...) {
        }
        return std::nullopt;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::optional<std::string> m_login;
    std::vector<Forwarded> m_forwarded;
    int m_refused = 0;
};

class TestHttpProxy : public TestProxyBase {
public:
    TestHttpProxy() { start(); }
    ~TestHttpProxy() override { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    static std::string Base64(const std::string& text) {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < text.size(); i += 3) {
            const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                               (static_cast<unsigned char>(text[i + 1]) << 8) |
                               static_cast<unsigned char>(text[i + 2]);
            out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
        }
        if (i + 1 == text.size()) {
            const unsigned n = static_cast<unsigned char>(text[i]) << 16;
            out += {digits[n >> 18], digits[(n >> 12) & 63], '=', '='};
        } else if (i + 2 == text.size()) {
            const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                               (static_cast<unsigned char>(text[i + 1]) << 8);
            out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
        }
        return out;
    }

    bool converse(int fd) override {
        // The head, then the body its Content-Length announces.
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = readExactly(fd, 1);
            if (more.empty() || head.size() > 65536)
                return true;
            head += more;
        }
        std::string lowerHead;
        for (const char c : head)
            lowerHead += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        if (const auto at = lowerHead.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 17));
        const std::string body = readExactly(fd, length);

        // "METHOD http://host:port/path VERSION"
        const auto lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const auto firstBlank = line.find(' '), lastBlank = line.rfind(' ');
        const std::string method = line.substr(0, firstBlank);
        const std::string uri = line.substr(firstBlank + 1, lastBlank - firstBlank - 1);
        const std::string version = line.substr(lastBlank + 1);

        Forwarded record;
        std::string rest = head.substr(lineEnd + 2);
        std::string kept;
        for (std::size_t start = 0; start < rest.size();) {
            const auto end = rest.find("\r\n", start);
            const std::string header = rest.substr(start, end - start);
            start = end + 2;
            if (header.empty())
                break;
            std::string name = header.substr(0, header.find(':'));
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "proxy-authorization") {
                const auto basic = header.find("Basic ");
                record.login = basic == std::string::npos ? header : header.substr(basic + 6);
                continue;
            }
            if (name.rfind("proxy-", 0) == 0)
                continue;
            kept += header + "\r\n";
        }
        if (const auto login = wantedLogin(); login && record.login != Base64(*login)) {
            refused();
            sendAll(fd, "HTTP/1.0 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        if (!record.login.empty() && wantedLogin())
            record.login = *wantedLogin();

        const std::string scheme = "http://";
        std::optional<std::uint16_t> port;
        std::string path = "/";
        if (uri.rfind(scheme, 0) == 0) {
            const std::string authorityAndPath = uri.substr(scheme.size());
            const auto slash = authorityAndPath.find('/');
            const std::string authority = authorityAndPath.substr(0, slash);
            if (slash != std::string::npos)
                path = authorityAndPath.substr(slash);
            const auto colon = authority.rfind(':');
            record.target = authority;
            if (colon != std::string::npos)
                port = LoopbackPort(authority.substr(0, colon), authority.substr(colon + 1));
        }
        const int target = port ? connectLoopback(*port) : -1;
        if (target < 0) {
            sendAll(fd, "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        relay(fd, target, std::move(record),
              method + " " + path + " " + version + "\r\n" + kept + "\r\n" + body);
        return true;
    }
};

class TestSocksProxy : public TestProxyBase {
public:
    TestSocksProxy() { start(); }
    ~TestSocksProxy() override { stop(); }

    // socks5:// or socks5h:// (the proxy resolves the name).
    std::string url(bool proxyResolves = false) const {
        return std::string(proxyResolves ? "socks5h" : "socks5") + "://127.0.0.1:" +
               std::to_string(port());
    }

private:
    bool converse(int fd) override {
        // Greeting: version 5, the methods the client offers.
        const std::string greeting = readExactly(fd, 2);
        if (greeting.size() != 2 || greeting[0] != 5)
            return true;
        const std::string methods = readExactly(fd, static_cast<unsigned char>(greeting[1]));
        const auto login = wantedLogin();
        const char wanted = login ? 2 : 0;
        if (methods.find(wanted) == std::string::npos) {
            sendAll(fd, std::string("\x05\xFF", 2));
            return true;
        }
        sendAll(fd, std::string{5, wanted});
        Forwarded record;
        if (login) {
            // RFC 1929: version 1, the user and the password, each after its length.
            const std::string version = readExactly(fd, 2);
            if (version.size() != 2 || version[0] != 1)
                return true;
            const std::string user = readExactly(fd, static_cast<unsigned char>(version[1]));
            const std::string passwordLength = readExactly(fd, 1);
            if (passwordLength.size() != 1)
                return true;
            const std::string password =
                readExactly(fd, static_cast<unsigned char>(passwordLength[0]));
            record.login = user + ":" + password;
            if (record.login != *login) {
                refused();
                sendAll(fd, std::string("\x01\x01", 2));
                return true;
            }
            sendAll(fd, std::string("\x01\x00", 2));
        }
        // The request: version, CONNECT, reserved, the address's type, the address, the port.
        const std::string request = readExactly(fd, 4);
        if (request.size() != 4 || request[0] != 5 || request[1] != 1)
            return true;
        std::string host;
        if (request[3] == 1) {
            const std::string address = readExactly(fd, 4);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, address.data(), text, sizeof text);
            host = text;
        } else if (request[3] == 3) {
            const std::string length = readExactly(fd, 1);
            host = readExactly(fd, length.empty() ? 0 : static_cast<unsigned char>(length[0]));
            record.nameGiven = true;
        } else {
            readExactly(fd, 16);
        }
        const std::string portBytes = readExactly(fd, 2);
        if (portBytes.size() != 2)
            return true;
        const int portNumber = (static_cast<unsigned char>(portBytes[0]) << 8) |
                               static_cast<unsigned char>(portBytes[1]);
        record.target = host + ":" + std::to_string(portNumber);
        const auto port = LoopbackPort(host, std::to_string(portNumber));
        const int target = port ? connectLoopback(*port) : -1;
        if (target < 0) {
            // Connection refused (or a target other than the loopback address: not allowed).
            sendAll(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return true;
        }
        sendAll(fd, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x00", 10));
        relay(fd, target, std::move(record), std::string());
        return true;
    }
};

// A loopback port where nothing listens: a proxy that cannot be reached.
inline int ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace ardentia::test
