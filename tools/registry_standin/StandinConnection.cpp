#include "tools/registry_standin/StandinConnection.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace ardentia::standin {

namespace {

// The second path a redirect with otherPath names; answer serves it like kQueryPath, so a moved
// hop still gets its answer.
constexpr std::string_view kMovedPath = "/moved/ggcx_ok.jsp";
// A head still without its blank line after more than 64 KiB drops the connection, as does a
// Content-Length above 64 MiB, which is refused before any body byte is read.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// ASCII-only case folding: bytes outside A–Z must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Also drops a trailing CR, so a line cut just before its "\r\n" still trims cleanly.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Waits until fd can be read. False when the server stops or timeoutMs (-1: none) runs out.
bool waitReadable(int fd, int stopFd, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // A hang-up or error on fd also counts as readable; the recv that follows then sees 0 or
        // an error and the caller stops.
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 is the timeout. Any event on stopFd wins even when fd is ready too, so a stopping
        // server reads nothing more.
        if (n <= 0 || fds[1].revents)
            return false;
        return true;
    }
}

// Lets time pass; false when the server stops meanwhile.
bool pause(int stopFd, std::chrono::milliseconds duration) {
    // A zero delay returns at once without looking at stopFd.
    if (duration.count() <= 0)
        return true;
    pollfd fd{stopFd, POLLIN, 0};
    // The deadline is fixed once and each poll waits only for what is left, so a poll cut short by
    // a signal (n < 0) does not stretch the pause. A remainder under one millisecond truncates to
    // 0 and ends the pause.
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (n > 0)
            return false;
    }
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send (EPIPE) instead of a SIGPIPE; a
        // short send loops on the rest.
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends an endless body: data over and over until the peer hangs up, the server stops or the
// bounds of an endless answer are reached. Every wait for room to send also watches stopFd, so
// that a peer that stops reading cannot hold the server.
void sendEndless(int fd, int stopFd, std::string_view data, StandinTable& table) {
    // Repeats data until the chunk holds at least 64 KiB, so each send has plenty to offer: the
    // 11-byte "<p>more</p>" becomes 5958 copies, 65538 bytes. data must not be empty or this never
    // ends; answer substitutes a default body for an empty one.
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += data;
    // Both bounds start here, after the head has gone out.
    const auto end = std::chrono::steady_clock::now() + kEndlessTime;
    std::size_t sent = 0;
    std::size_t at = 0;
    while (sent < kEndlessBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // POLLERR or POLLHUP on the socket means the peer is gone.
        if (n <= 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            break;
        const auto written =
            ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            break;
        table.countSent(static_cast<std::size_t>(written));
        sent += static_cast<std::size_t>(written);
        // at walks round the chunk so the stream carries on where a partial send stopped: with a
        // 65538-byte chunk, at 60000 and 10000 written, at becomes 4462. Because the chunk is
        // whole copies of data, the repetition stays unbroken.
        at = (at + static_cast<std::size_t>(written)) % chunk.size();
    }
}

// Starts after the request line. The head given ends with the last header's "\r\n", so the last
// line is found and the loop ends on the empty rest. The first Content-Length wins; from_chars
// takes leading digits ("12abc" gives 12) and leaves 0 when there are none; no header also gives
// 0.
std::size_t contentLength(std::string_view head) {
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const auto lineEnd = head.find("\r\n", lineStart);
        const auto line =
            head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                     : lineEnd - lineStart);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsIgnoringCase(trimmed(line.substr(0, colon)), "Content-Length")) {
            const auto value = trimmed(line.substr(colon + 1));
            std::size_t length = 0;
            std::from_chars(value.data(), value.data() + value.size(), length);
            return length;
        }
        lineStart = lineEnd;
    }
    return 0;
}

// Reads one whole request: its head and as many body bytes as its Content-Length says.
std::optional<std::string> readRequest(int fd, int stopFd) {
    std::string bytes;
    // npos until the blank line is seen, then head, blank line and body: with "\r\n\r\n" at 120
    // and Content-Length 17, needed is 141. Bytes past needed stay in the string and so end up in
    // the recorded body.
    std::size_t needed = std::string::npos;
    char buffer[16384];
    while (needed == std::string::npos || bytes.size() < needed) {
        // A stop or hang-up before the request is whole yields nullopt, so nothing gets recorded.
        if (!waitReadable(fd, stopFd, -1))
            return std::nullopt;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (needed == std::string::npos) {
            const auto headEnd = bytes.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                if (bytes.size() > kMaxHead)
                    return std::nullopt;
                continue;
            }
            const auto length = contentLength(std::string_view(bytes).substr(0, headEnd + 2));
            if (length > kMaxBody)
                return std::nullopt;
            needed = headEnd + 4 + length;
        }
    }
    return bytes;
}

// Waits until the peer closes the connection (or the server stops), reading and dropping
// whatever it still sends.
void waitForPeerToClose(int fd, int stopFd) {
    // Serves the silent behaviour: the connection stays open, its bytes dropped, until the peer or
    // the server ends it.
    char buffer[4096];
    while (waitReadable(fd, stopFd, -1)) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

// Unknown codes get a generic phrase; the number itself is still sent.
std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// bodySize std::nullopt: no Content-Length, the body ends when the connection closes.
std::string responseHead(int status, std::optional<std::size_t> bodySize,
                         std::string_view extraHeaders = {}) {
    // Every answer is labelled GBK HTML, the 404, 405 and redirect answers included.
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    head += "Server: registry-standin\r\n";
    head += "Content-Type: text/html; charset=GBK\r\n";
    head += extraHeaders;
    // A 204 never carries Content-Length; nor does an answer without bodySize, whose body then
    // ends with the connection.
    if (status != 204 && bodySize)
        head += "Content-Length: " + std::to_string(*bodySize) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// These bodies never reach countSent, so bodyBytesSent counts only answers that come from the
// table.
void sendPlainAnswer(int fd, int status, std::string_view body) {
    sendAll(fd, responseHead(status, body.size()) + std::string(body));
}

// The hop of a redirect chain that a request target names ("?hop=N"); 0 without one.
std::size_t hopOf(std::string_view target) {
    // Takes the digits after the first "hop=" following '?': "/chaxun/ggcx_ok.jsp?hop=2" gives 2;
    // unparsable digits give 0.
    const auto query = target.find('?');
    if (query == std::string_view::npos)
        return 0;
    const auto at = target.find("hop=", query);
    if (at == std::string_view::npos)
        return 0;
    std::size_t hop = 0;
    std::from_chars(target.data() + at + 4, target.data() + target.size(), hop);
    return hop;
}

std::string redirectLocation(const Redirect& redirect, std::size_t nextHop, std::uint16_t port) {
    const std::string path = std::string(redirect.otherPath ? kMovedPath : kQueryPath) +
                             "?hop=" + std::to_string(nextHop);
    if (redirect.otherHost)
        return "http://localhost:" + std::to_string(port) + path;
    return path;
}

void answer(int fd, int stopFd, std::uint16_t port, const RecordedRequest& request,
            StandinTable& table) {
    // Every hop must stay a POST: a client that turns a redirect into a GET gets 405, not the
    // page.
    if (request.method != "POST") {
        sendPlainAnswer(fd, 405, "<html><body>method not allowed</body></html>");
        return;
    }
    const std::string_view target = request.target;
    const auto path = target.substr(0, target.find('?'));
    if (path != kQueryPath && path != kMovedPath) {
        sendPlainAnswer(fd, 404, "<html><body>not found</body></html>");
        return;
    }

    // The domain comes from the body, so each hop of a chain has to send the body again to keep
    // the same Behaviour.
    const Behaviour behaviour = table.answerFor(request.domain());
    const std::size_t hop = hopOf(target);
    // hop counts redirects already given: with two redirects, hops 0 and 1 are redirected and hop
    // 2 gets the final answer. Redirects carry Content-Length 0 and no body.
    if (hop < behaviour.redirects.size()) {
        const Redirect& redirect = behaviour.redirects[hop];
        const auto location = "Location: " + redirectLocation(redirect, hop + 1, port) + "\r\n";
        sendAll(fd, responseHead(redirect.status, 0, location));
        return;
    }

    if (behaviour.silent) {
        waitForPeerToClose(fd, stopFd);
        return;
    }
    // Returning closes the connection through the UniqueFd without a byte sent.
    if (behaviour.closeWithoutAnswer)
        return;
    // The delay precedes only the final answer, never a redirect; a stop during it sends nothing.
    if (!pause(stopFd, behaviour.delay))
        return;
    if (behaviour.endless) {
        if (sendAll(fd, responseHead(behaviour.status, std::nullopt)))
            sendEndless(fd, stopFd, behaviour.body.empty() ? "<p>more</p>" : behaviour.body, table);
        return;
    }
    // A 204 sends no body even when the behaviour has one, matching its head without
    // Content-Length.
    const std::string_view body =
        behaviour.status == 204 ? std::string_view() : std::string_view(behaviour.body);
    const std::string head = responseHead(behaviour.status, body.size());
    if (behaviour.trickle.count() <= 0) {
        // Counted only after the whole send succeeds; a failed send counts nothing.
        if (sendAll(fd, head + std::string(body)))
            table.countSent(body.size());
        return;
    }
    if (!sendAll(fd, head))
        return;
    // The pause comes before each byte, so the first byte follows the head by one interval: 5
    // bytes at 100 ms take about 500 ms, each counted as it goes.
    for (const char byte : body) {
        if (!pause(stopFd, behaviour.trickle) || !sendAll(fd, std::string_view(&byte, 1)))
            return;
        table.countSent(1);
    }
}

} // namespace

bool ParseRequest(const std::string& bytes, RecordedRequest& request) {
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    // Ends with the last header line's "\r\n", so every header line ends in one.
    const std::string_view head = std::string_view(bytes).substr(0, headEnd + 2);
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    // The target is everything between the first and last blank, so a target with spaces stays
    // whole. With a single blank, target and version stay as they were; with none, the whole line
    // becomes the method.
    const auto firstBlank = requestLine.find(' ');
    const auto lastBlank = requestLine.rfind(' ');
    request.bytes = bytes;
    request.method = std::string(requestLine.substr(0, firstBlank));
    if (firstBlank != std::string_view::npos && lastBlank > firstBlank) {
        request.target =
            std::string(requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1));
        request.version = std::string(requestLine.substr(lastBlank + 1));
    }
    request.headers.clear();
    // Lines without a colon are dropped; names keep their case and spacing as sent, values are
    // trimmed.
    for (auto start = lineEnd + 2; start < head.size();) {
        const auto end = head.find("\r\n", start);
        const auto line = head.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trimmed(line.substr(colon + 1))));
        start = end + 2;
    }
    // Everything after the blank line, including bytes beyond Content-Length.
    request.body = bytes.substr(headEnd + 4);
    return true;
}

void ServeConnection(UniqueFd connection, int stopFd, std::uint16_t port, StandinTable& table) {
    const auto bytes = readRequest(connection.get(), stopFd);
    if (!bytes)
        return;
    RecordedRequest request;
    if (!ParseRequest(*bytes, request))
        return;
    // Recorded before answering, so a test sees the request even while its answer is delayed,
    // trickled or silent.
    table.record(request);
    answer(connection.get(), stopFd, port, request, table);
}

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Returns the first match; a header present with an empty value looks the same as an
        // absent one.
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return {};
}

std::string RecordedRequest::domain() const {
    // Takes everything after the first "ym=", with no URL decoding and any later fields:
    // "ym=example.com" gives "example.com", "a=1&ym=x&b=2" gives "x&b=2".
    const auto at = body.find("ym=");
    return at == std::string::npos ? std::string() : body.substr(at + 3);
}

} // namespace ardentia::standin
