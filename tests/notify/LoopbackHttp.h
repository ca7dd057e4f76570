#pragma once
// An HTTP receiver on loopback: takes POSTs, keeps them, and answers each as the test's answer
// function says: a status and a body, or no answer at all.

#include "tests/notify/LoopbackServer.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace ardentia::test {

struct HttpRequest {
    std::string method, target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body = "{\"errcode\":0,\"errmsg\":\"ok\"}";
    bool silent = false; // never answer; the connection is held open
};

class LoopbackHttp : public LoopbackServer {
public:
    using Answer = std::function<HttpReply(const HttpRequest&, std::size_t number)>;
    explicit LoopbackHttp(Answer answer = {}) : m_answer(std::move(answer)) { start(); }
    ~LoopbackHttp() override { stop(); }

    std::string url(const std::string& pathAndQuery = "/") const {
        return "http://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
    }
    std::vector<HttpRequest> requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

protected:
    bool converse(int fd) override {
        std::string data;
        std::size_t headerEnd = std::string::npos;
        std::size_t contentLength = 0;
        HttpRequest request;
        char buffer[4096];
        for (;;) {
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
                break;
            if (!waitReadable(fd))
                return true;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return true;
            data.append(buffer, static_cast<std::size_t>(got));
            if (headerEnd == std::string::npos &&
                (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::size_t lineStart = data.find("\r\n") + 2;
                const std::string first = data.substr(0, lineStart - 2);
                request.method = first.substr(0, first.find(' '));
                request.target =
                    first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
                while (lineStart < headerEnd) {
                    const std::size_t lineEnd = data.find("\r\n", lineStart);
                    const std::string line = data.substr(lineStart, lineEnd - lineStart);
                    const auto colon = line.find(':');
                    std::string name = line.substr(0, colon);
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    request.headers[name] = value;
                    lineStart = lineEnd + 2;
                }
                if (const auto length = request.headers.find("content-length");
                    length != request.headers.end())
                    contentLength = std::stoul(length->second);
            }
        }
        request.body = data.substr(headerEnd + 4, contentLength);
        std::size_t number = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            number = m_requests.size();
        }
        const HttpReply reply = m_answer ? m_answer(request, number) : HttpReply{};
        if (reply.silent)
            return false;
        const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                                   " Test\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(reply.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + reply.body;
        [[maybe_unused]] const auto wrote = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        return true;
    }

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    std::vector<HttpRequest> m_requests;
};

} // namespace ardentia::test
