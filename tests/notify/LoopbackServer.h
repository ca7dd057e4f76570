#pragma once
// The base of the tests' receivers: a listening socket on 127.0.0.1 (a port of the system's
// choosing) and a thread that takes one connection after another until the receiver is destroyed.

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ardentia::test {

class LoopbackServer {
public:
    LoopbackServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) ||
            ::listen(m_listener, 16) ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    virtual ~LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }

protected:
    // Starts the thread; the derived class calls it last in its constructor.
    void start() {
        m_thread = std::thread([this] { serve(); });
    }
    // Stops and joins the thread; the derived class calls it first in its destructor.
    void stop() {
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        [[maybe_unused]] const auto wrote = ::write(m_wake[1], "x", 1);
        m_thread.join();
        for (const int fd : m_held)
            ::close(fd);
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    bool stopping() const { return m_stopping; }

    // One connection, on the server's thread. Return false to keep the socket open, unanswered,
    // until the receiver is destroyed.
    virtual bool converse(int fd) = 0;

    // Waits for the socket to be readable or the receiver to stop; false when stopping.
    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR)
                return false;
        return !(fds[1].revents & POLLIN);
    }

private:
    void serve() {
        while (!m_stopping) {
            if (!waitReadable(m_listener))
                return;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (converse(fd))
                ::close(fd);
            else
                m_held.push_back(fd);
        }
    }

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<int> m_held;
    std::thread m_thread;
};

} // namespace ardentia::test
