#include "tools/registry_standin/RegistryStandin.h"

#include "tools/registry_standin/StandinConnection.h"
#include "tools/registry_standin/UniqueFd.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ardentia::standin {

namespace {

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error("registry stand-in: " + what + ": " + std::strerror(errno));
}

UniqueFd listenOnLoopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throw systemError("socket");
    const int on = 1;
    // A fixed port must be usable again right after the demo's previous stand-in ended.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw systemError("bind 127.0.0.1:" + std::to_string(port));
    if (::listen(fd.get(), 128) != 0)
        throw systemError("listen");
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw systemError("getsockname");
    return ntohs(address.sin_port);
}

} // namespace

struct RegistryStandin::Server : StandinTable {
    UniqueFd listenFd;
    UniqueFd stopFd;
    std::uint16_t port = 0;

    // Connections are accepted and served by a pool of threads, each blocked in accept (the
    // kernel wakes one per connection). The pool grows whenever the last idle thread takes a
    // connection (a silent or trickling answer holds its thread), and keeps its threads until the
    // server stops: a thread per connection costs more than the answer itself.
    std::mutex poolMutex;
    std::size_t idleWorkers = 0;
    bool stopping = false;
    std::vector<std::thread> workers; // guarded by poolMutex

    mutable std::mutex mutex;
    std::map<std::string, Behaviour> answers;
    Behaviour defaultAnswer = NotFiledAnswer();
    std::vector<RecordedRequest> recorded;
    std::atomic<std::uint64_t> sentBodyBytes{0};

    Behaviour answerFor(const std::string& domain) const override {
        std::lock_guard lock(mutex);
        const auto it = answers.find(domain);
        return it == answers.end() ? defaultAnswer : it->second;
    }

    void record(RecordedRequest request) override {
        request.received = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(request));
    }

    void countSent(std::size_t bodyBytes) override { sentBodyBytes += bodyBytes; }

    // Called with poolMutex held.
    void addWorker() {
        ++idleWorkers;
        workers.emplace_back([this] { workerLoop(); });
    }

    void workerLoop() {
        for (;;) {
            UniqueFd connection(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection && errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or memory, or stopping: pause rather than spin.
                pollfd stop{stopFd.get(), POLLIN, 0};
                ::poll(&stop, 1, 10);
            }
            {
                std::lock_guard lock(poolMutex);
                if (stopping)
                    return;
                if (!connection)
                    continue;
                if (--idleWorkers == 0)
                    addWorker();
            }
            ServeConnection(std::move(connection), stopFd.get(), port, *this);
            std::lock_guard lock(poolMutex);
            ++idleWorkers;
        }
    }

    void stop() {
        {
            std::lock_guard lock(poolMutex);
            stopping = true;
        }
        // Every wait of a connection also watches the stop descriptor; shutting the listening
        // socket down ends the threads blocked in accept.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd.get(), &one, sizeof one);
        ::shutdown(listenFd.get(), SHUT_RDWR);
        std::vector<std::thread> all;
        {
            std::lock_guard lock(poolMutex);
            all.swap(workers);
        }
        for (auto& worker : all)
            worker.join();
    }
};

RegistryStandin::RegistryStandin(std::uint16_t port) : m_server(std::make_unique<Server>()) {
    m_server->listenFd = listenOnLoopback(port);
    m_server->port = boundPort(m_server->listenFd.get());
    m_server->stopFd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_server->stopFd)
        throw systemError("eventfd");
    std::lock_guard lock(m_server->poolMutex);
    m_server->addWorker();
}

RegistryStandin::~RegistryStandin() {
    m_server->stop();
}

std::uint16_t RegistryStandin::port() const {
    return m_server->port;
}

std::string RegistryStandin::host() const {
    return "127.0.0.1:" + std::to_string(m_server->port);
}

void RegistryStandin::setAnswer(const std::string& domain, Behaviour behaviour) {
    std::lock_guard lock(m_server->mutex);
    m_server->answers[domain] = std::move(behaviour);
}

void RegistryStandin::setDefaultAnswer(Behaviour behaviour) {
    std::lock_guard lock(m_server->mutex);
    m_server->defaultAnswer = std::move(behaviour);
}

std::vector<RecordedRequest> RegistryStandin::requests() const {
    std::lock_guard lock(m_server->mutex);
    return m_server->recorded;
}

std::size_t RegistryStandin::requestCount() const {
    std::lock_guard lock(m_server->mutex);
    return m_server->recorded.size();
}

void RegistryStandin::clearRequests() {
    std::lock_guard lock(m_server->mutex);
    m_server->recorded.clear();
}

std::uint64_t RegistryStandin::bodyBytesSent() const {
    return m_server->sentBodyBytes;
}

} // namespace ardentia::standin
