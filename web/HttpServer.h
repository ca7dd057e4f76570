#pragma once
// The console's HTTP/1.1 server (Boost.Beast on Boost.Asio; this header keeps them out of sight).
// It owns the connection: the time-outs (the header within 10 s, the body within 60 s, an answer
// written within 60 s), the size limits (a 16 KiB header, the body the handler allows for the
// target) and keep-alive. A request that breaks a limit is answered 408, 413 or 431 on a closing
// connection and never reaches the handler. Requests are handled on worker threads, so a slow one
// (an import, a database waiting on a lock) holds up no other connection.

#include "settings/WebSettings.h"
#include "web/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace ardentia::web {

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // The largest body a request with this method and target (as sent) may carry.
    virtual std::size_t bodyLimit(std::string_view method, std::string_view target) const = 0;
    // The answer to a request that kept every limit. Called on the worker threads, several at
    // once; never throws (what it does not catch is answered 500 by the server).
    virtual HttpResponse handle(HttpRequest request) = 0;
};

struct ServerLimits {
    std::chrono::milliseconds headerTime{10'000}; // from the moment the server waits for a request
    std::chrono::milliseconds bodyTime{60'000};   // from the end of the header
    std::chrono::milliseconds writeTime{60'000};  // to write one answer
    std::size_t maxConnections = 512;             // further connections are closed at once
    int ioThreads = 1;
    int workerThreads = 4;
    // How long stop() lets answers in hand finish before it closes what is left.
    std::chrono::milliseconds stopGrace{10'000};
};

// The PEM files of HTTPS: the certificate chain and its private key.
struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class HttpServer {
public:
    // Opens the listening socket at once. Throws Error when it cannot (the address is in use or
    // not this machine's) or when the TLS files cannot be read or do not match.
    HttpServer(HttpHandler& handler, const ListenAddress& address,
               const std::optional<TlsFiles>& tls, ServerLimits limits = {});
    ~HttpServer(); // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on (the one the system chose when the address gave 0).
    unsigned short port() const;
    // Starts the threads and takes connections.
    void start();
    // Stops taking connections and requests: a connection waiting for a request is closed, an
    // answer in hand is finished and sent (for at most stopGrace). Returns when every thread has
    // ended. Safe to call more than once.
    void stop();

    struct Core; // the server's insides, in HttpServer.cpp

private:
    std::shared_ptr<Core> m_core;
};

} // namespace ardentia::web
