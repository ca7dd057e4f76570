#pragma once
// A plain HTTP/1.1 client over a socket to 127.0.0.1, for the console's tests: it sends exactly
// the bytes it is given (a header a byte at a time, a lying Content-Length) and reads the answer
// by its Content-Length, or to the end of the connection.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ardentia::test {

struct HttpReply {
    int status = 0; // 0: the connection ended without an answer
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return std::nullopt;
    }
};

class HttpConnection {
public:
    explicit HttpConnection(unsigned short port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~HttpConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // False when the server closed the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next answer; status 0 when the connection ends (or nothing comes within timeout).
    HttpReply read(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        HttpReply reply;
        std::size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(timeout))
                return reply;
        const std::string head = m_buffer.substr(0, headerEnd);
        m_buffer.erase(0, headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string statusLine = head.substr(0, lineEnd);
        if (statusLine.size() < 12)
            return reply;
        reply.status = std::stoi(statusLine.substr(9, 3));
        std::optional<std::size_t> length;
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(
                start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            if (name == "content-length")
                length = std::stoul(value);
            reply.headers.emplace_back(name, value);
        }
        if (reply.status < 200 || reply.status == 204 || reply.status == 304) {
            // No body.
        } else if (length) {
            while (m_buffer.size() < *length)
                if (!fill(timeout))
                    break;
            reply.body = m_buffer.substr(0, *length);
            m_buffer.erase(0, std::min(*length, m_buffer.size()));
        } else {
            while (fill(timeout)) {
            }
            reply.body = std::move(m_buffer);
            m_buffer.clear();
        }
        return reply;
    }

    // Whether the server has closed the connection (a read sees its end within timeout).
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return !fill(timeout) && m_buffer.empty();
    }

    int fd() const { return m_fd; }

private:
    bool fill(std::chrono::milliseconds timeout) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

// The bytes of a request: the request line, Host (unless headers give one), the headers given,
// Content-Length when there is a body.
inline std::string RequestText(std::string_view method, std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body, std::string_view host) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        hasHost = hasHost || name == "Host";
    }
    if (!hasHost)
        text += "Host: " + std::string(host) + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

} // namespace ardentia::test
