// The one file of the console that includes Boost.Beast and Boost.Asio: they are costly to
// compile, and everything behind the connection works on HttpRequest and HttpResponse.
#include "web/HttpServer.h"

#include "text/Error.h"

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ardentia::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// What every connection needs to tell the server: whether it stops, the registry to close idle
// connections when it does.
class ConnectionBase {
public:
    // Lets a connection be destroyed through a ConnectionBase pointer, such as the strong
    // references that living() hands to stop().
    virtual ~ConnectionBase() = default;
    // On stop: a connection waiting for its next request closes at once; one with a request in
    // hand closes after its answer.
    virtual void stopGently() = 0;
    // After the grace: whatever is still open closes.
    virtual void stopNow() = 0;
};

} // namespace

// Shared through shared_ptr by the HttpServer, by every Connection and by the lambdas that stop()
// and accept() queue, so the io_context, the acceptor, the limits and the registry stay alive as
// long as any of them still runs.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    // The acceptor is built on io, so io must be declared before it. The worker pool starts its
    // threads here, before start() is called.
    Core(HttpHandler& handler, ServerLimits limits)
        : handler(handler), limits(limits), io(), acceptor(io), workers(limits.workerThreads) {}

    // Not owned. It is used on the io threads (bodyLimit) and on the workers (handle), so it must
    // outlive stop().
    HttpHandler& handler;
    const ServerLimits limits;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::thread_pool workers;
    // Engaged only when TLS files were given; accept() picks the stream type of each connection
    // from it.
    std::optional<ssl::context> tls;
    std::vector<std::thread> ioThreads;
    // Set once by stop() and read from any thread by accept(), readHeader() and write(), hence
    // atomic.
    std::atomic<bool> stopping{false};
    // Connections alive: raised in accept() before a Connection is built and lowered in its
    // destructor. It is compared with maxConnections and polled by stop().
    std::atomic<std::size_t> open{0};
    // Makes stop() run its body once, so an explicit stop() followed by the destructor's stop() is
    // harmless.
    std::once_flag stopOnce;

    std::mutex connectionsLock;
    // Weak pointers, so the registry never keeps a connection alive. List iterators stay valid
    // while other entries are inserted or erased, which lets each connection keep its own.
    std::list<std::weak_ptr<ConnectionBase>> connections;

    // The returned iterator is kept by the connection so that leave() can erase its entry without
    // searching.
    std::list<std::weak_ptr<ConnectionBase>>::iterator enrol(std::weak_ptr<ConnectionBase> c) {
        std::lock_guard lock(connectionsLock);
        return connections.insert(connections.end(), std::move(c));
    }
    void leave(std::list<std::weak_ptr<ConnectionBase>>::iterator at) {
        std::lock_guard lock(connectionsLock);
        connections.erase(at);
    }
    // Locks each entry while the mutex is held and returns strong references, so stop() can call
    // into connections after the lock is released. Entries already expired, of connections being
    // destroyed, are skipped.
    std::vector<std::shared_ptr<ConnectionBase>> living() {
        std::vector<std::shared_ptr<ConnectionBase>> all;
        std::lock_guard lock(connectionsLock);
        for (const auto& weak : connections)
            if (auto strong = weak.lock())
                all.push_back(std::move(strong));
        return all;
    }

    void accept();
};

namespace {

// The remote address as text, without the port.
std::string PeerOf(const tcp::socket& socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // Empty when the socket cannot report its peer, for instance when the client is already gone.
    if (ec)
        return {};
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// Reaches through the TLS and timeout layers to the raw socket, for cancel, shutdown, close and
// the raw reads of drain().
template <class Stream> tcp::socket& SocketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// One client's connection, plain or over TLS. All of its work runs on its own strand.
template <class Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    // m_peer is declared before m_stream, so PeerOf reads the socket before it is moved into the
    // stream. The timer takes the stream's executor, which is the strand accept() gave the socket,
    // so timer handlers never run at the same time as stream handlers.
    template <class... StreamArgs>
    Connection(std::shared_ptr<HttpServer::Core> core, tcp::socket&& socket, StreamArgs&&... args)
        : m_core(std::move(core)), m_peer(PeerOf(socket)),
          m_stream(std::move(socket), std::forward<StreamArgs>(args)...),
          m_timer(m_stream.get_executor()) {}

    // Runs once no pending handler holds the connection. Lowering open here is what stop() waits
    // for.
    ~Connection() override {
        m_core->leave(m_registered);
        --m_core->open;
    }

    // Called after make_shared, because weak_from_this and shared_from_this only work once a
    // shared_ptr owns the object. The first step is dispatched onto the connection's strand.
    void run() {
        m_registered = m_core->enrol(this->weak_from_this());
        asio::dispatch(m_stream.get_executor(), [self = this->shared_from_this()] {
            if constexpr (kTls)
                self->handshake();
            else
                self->readHeader();
        });
    }

    // Posted to the strand because m_phase and the buffer are touched only there. Only an idle
    // connection closes at once; one that is reading, handling or writing carries on, and
    // readHeader() and write() then see stopping.
    void stopGently() override {
        asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            if (self->m_phase == Phase::Waiting && !self->bytesSeen())
                self->closeNow();
        });
    }

    void stopNow() override {
        asio::post(m_stream.get_executor(),
                   [self = this->shared_from_this()] { self->closeNow(); });
    }

private:
    // True for the ssl_stream that accept() builds when TLS is set up.
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    // Only Waiting (tested by stopGently) and Closed (tested by write and closeNow) are ever read;
    // the other values record the step in progress.
    enum class Phase { Handshake, Waiting, Body, Handling, Writing, Closing, Closed };

    // The one deadline of the connection: when it passes, what is in progress is cancelled and
    // the completion handler sees m_timedOut.
    void arm(std::chrono::milliseconds within) {
        // Each arm starts a new generation. An expiry that was already queued when a later arm or
        // disarm ran carries an older number and is ignored: armed as 1 and expired, then disarm
        // makes it 2, and the handler sees 1 != 2 and returns.
        const unsigned generation = ++m_generation;
        m_timedOut = false;
        m_timer.expires_after(within);
        m_timer.async_wait([self = this->shared_from_this(), generation](error_code ec) {
            if (ec || generation != self->m_generation)
                return;
            self->m_timedOut = true;
            error_code ignored;
            // The socket is cancelled, not closed, so the pending operation completes with an
            // error and its handler can read m_timedOut to choose between a 408 and a silent
            // close.
            SocketOf(self->m_stream).cancel(ignored);
        });
    }
    // Bumping the generation also voids an expiry whose handler is already queued and that
    // cancel() can no longer stop.
    void disarm() {
        ++m_generation;
        m_timer.cancel();
    }

    // Leftover bytes in the buffer or a partly parsed header. This separates an idle connection,
    // closed silently, from a slow request, which gets a 408.
    bool bytesSeen() const {
        return m_buffer.size() > 0 || (m_headerParser && m_headerParser->got_some());
    }

    // Bounded by headerTime. A failed handshake closes without an answer, since no HTTP can be
    // spoken yet.
    void handshake() {
        if constexpr (kTls) {
            m_phase = Phase::Handshake;
            arm(m_core->limits.headerTime);
            m_stream.async_handshake(ssl::stream_base::server,
                                     [self = this->shared_from_this()](error_code ec) {
                                         self->disarm();
                                         if (ec)
                                             return self->closeNow();
                                         self->readHeader();
                                     });
        }
    }

    // Checked before every request, so a keep-alive connection ends between requests once stopping
    // is set. A new parser is built each time because a Beast parser reads a single message.
    void readHeader() {
        if (m_core->stopping)
            return closeNow();
        m_phase = Phase::Waiting;
        m_headerParser.emplace();
        m_headerParser->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
        // The body's limit depends on the target; it is set once the header is read. (Not
        // boost::none: Beast 1.74 compares a Content-Length with it as with a limit of 0.)
        m_headerParser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // The clock includes the idle wait of a keep-alive connection between requests.
        arm(m_core->limits.headerTime);
        http::async_read_header(
            m_stream, m_buffer, *m_headerParser,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    // The time-out is tested first because a cancelled read also reports an error, which would
    // otherwise be taken for the client leaving.
    void onHeader(error_code ec) {
        const bool timedOut = m_timedOut;
        disarm();
        if (timedOut)
            return bytesSeen() ? refuse(TimeoutResponse()) : closeNow();
        if (ec == http::error::header_limit)
            return refuse(HeaderTooLargeResponse());
        // The client closed, reset or the socket was closed under the read: there is no one to
        // answer.
        if (ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            ec == ssl::error::stream_truncated)
            return closeNow();
        // Any other parse error is answered 400.
        if (ec)
            return refuse(MalformedResponse());

        const auto& header = m_headerParser->get();
        // The limit depends on the method and target as sent, and it is known before any byte of
        // the body is read.
        const std::size_t limit = m_core->handler.bodyLimit(
            std::string_view(header.method_string().data(), header.method_string().size()),
            std::string_view(header.target().data(), header.target().size()));
        // A declared Content-Length over the limit is refused at once. A chunked body has no
        // length, so it is stopped by the parser's body_limit and reported in onBody.
        if (const auto length = m_headerParser->content_length(); length && *length > limit)
            return refuse(BodyTooLargeResponse());

        // The body parser is move-built from the header parser, taking over the parsed header and
        // its state; the bytes already read stay in m_buffer.
        m_parser.emplace(std::move(*m_headerParser));
        m_headerParser.reset();
        m_parser->body_limit(limit);
        m_phase = Phase::Body;
        // Comes after the size check, so a client waiting for 100 Continue is refused before it
        // sends an oversized body.
        if (beast::iequals(m_parser->get()[http::field::expect], "100-continue"))
            return sendContinue();
        readBody();
    }

    // The interim response is held by the shared_ptr captured in the handler, so it lives until
    // async_write completes.
    void sendContinue() {
        auto interim = std::make_shared<http::response<http::empty_body>>(
            http::status::continue_, m_parser->get().version());
        arm(m_core->limits.writeTime);
        http::async_write(m_stream, *interim,
                          [self = this->shared_from_this(), interim](error_code ec, std::size_t) {
                              self->disarm();
                              if (ec)
                                  return self->closeNow();
                              self->readBody();
                          });
    }

    void readBody() {
        // bodyTime counts from the end of the header.
        arm(m_core->limits.bodyTime);
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(error_code ec) {
        const bool timedOut = m_timedOut;
        disarm();
        // The header already arrived, so a time-out here is always a slow request and gets a 408.
        if (timedOut)
            return refuse(TimeoutResponse());
        if (ec == http::error::body_limit)
            return refuse(BodyTooLargeResponse());
        if (ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == ssl::error::stream_truncated)
            return closeNow();
        if (ec)
            return refuse(MalformedResponse());

        // Field names are lowered so that HttpRequest::header finds them by lower-case name:
        // "Content-Type" becomes "content-type".
        auto message = m_parser->release();
        m_parser.reset();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        request.body = std::move(message.body());
        request.peer = m_peer;
        request.secure = kTls;
        // Beast derives this from the request's version and its Connection field.
        m_keepAlive = message.keep_alive();

        m_phase = Phase::Handling;
        // The request in hand is work of the io threads: while the server stops, they wait for
        // its answer instead of ending with nothing else to do.
        auto work = asio::make_work_guard(m_stream.get_executor());
        // The handler runs off the strand on a worker. The answer is posted back to the strand, so
        // write() runs there; the captured self keeps the connection alive meanwhile.
        asio::post(m_core->workers, [self = this->shared_from_this(), work = std::move(work),
                                     request = std::move(request)]() mutable {
            HttpResponse response;
            try {
                response = self->m_core->handler.handle(std::move(request));
            } catch (...) {
                // Any exception becomes a 500 with an error message.
                response = ErrorResponse(500, "服务器内部错误");
            }
            asio::post(self->m_stream.get_executor(),
                       [self, response = std::move(response)]() mutable {
                           self->write(std::move(response));
                       });
        });
    }

    // An answer to a request that broke a limit; the connection closes after it.
    void refuse(HttpResponse response) {
        m_keepAlive = false;
        m_refused = true;
        write(std::move(response));
    }

    void write(HttpResponse answer) {
        // An answer arriving from a worker after stopNow() closed the socket is dropped.
        if (m_phase == Phase::Closed)
            return;
        // The connection is kept only when the request asked for it, the handler did not set close
        // and the server is not stopping. This also sets the Connection field of the answer.
        const bool keepAlive = m_keepAlive && !answer.close && !m_core->stopping;
        auto response = std::make_shared<http::response<http::string_body>>();
        // Always HTTP/1.1, whatever version the request used.
        response->version(11);
        response->result(static_cast<unsigned>(answer.status));
        response->reason(std::string(StatusReason(answer.status)));
        for (const auto& [name, value] : answer.headers)
            response->set(name, value);
        response->body() = std::move(answer.body);
        response->keep_alive(keepAlive);
        // Sets Content-Length from the body.
        response->prepare_payload();
        m_phase = Phase::Writing;
        arm(m_core->limits.writeTime);
        http::async_write(
            m_stream, *response,
            [self = this->shared_from_this(), response, keepAlive](error_code ec, std::size_t) {
                const bool timedOut = self->m_timedOut;
                self->disarm();
                if (ec || timedOut)
                    return self->closeNow();
                // The order matters: a refused request lingers, an answer without keep-alive
                // closes gently, and otherwise the same connection waits for its next request.
                if (self->m_refused)
                    return self->linger();
                if (!keepAlive)
                    return self->closeGently();
                self->readHeader();
            });
    }

    // After the last answer: TLS says goodbye, then the socket's sending side is shut, so that
    // the client reads the whole answer before the connection ends.
    void closeGently() {
        m_phase = Phase::Closing;
        if constexpr (kTls) {
            // The TLS shutdown is bounded by 5 seconds. Its result is ignored, since the socket is
            // closed either way.
            arm(std::chrono::seconds(5));
            m_stream.async_shutdown([self = this->shared_from_this()](error_code) {
                self->disarm();
                self->closeNow();
            });
        } else {
            error_code ignored;
            // Sends a FIN so the client sees the end of the answer before the socket closes.
            SocketOf(m_stream).shutdown(tcp::socket::shutdown_send, ignored);
            closeNow();
        }
    }

    // After a refusal the client may still be sending what was refused: it is read and dropped
    // for a little while, so that closing with unread data does not reset the connection before
    // the client has read the answer.
    void linger() {
        m_phase = Phase::Closing;
        error_code ignored;
        SocketOf(m_stream).shutdown(tcp::socket::shutdown_send, ignored);
        // The 2-second deadline cancels the pending read, whose handler then closes the
        // connection.
        arm(std::chrono::seconds(2));
        drain();
    }
    // Reads from the raw socket, below TLS, into m_scratch, up to 4096 bytes at a time, and
    // discards everything. It loops until an error, end of stream or the deadline.
    void drain() {
        SocketOf(m_stream).async_read_some(
            asio::buffer(m_scratch), [self = this->shared_from_this()](error_code ec, std::size_t) {
                if (ec || self->m_timedOut)
                    return self->closeNow();
                self->drain();
            });
    }

    // Safe to call twice. Closing aborts every pending operation; their handlers release self, and
    // the destructor follows.
    void closeNow() {
        if (m_phase == Phase::Closed)
            return;
        m_phase = Phase::Closed;
        disarm();
        error_code ignored;
        SocketOf(m_stream).close(ignored);
    }

    // Keeps Core alive for as long as the connection is; the destructor still uses it.
    std::shared_ptr<HttpServer::Core> m_core;
    std::string m_peer;
    Stream m_stream;
    asio::steady_timer m_timer;
    // Room for the largest header and a little more: a longer one is the parser's to refuse (431).
    beast::flat_buffer m_buffer{kMaxHeaderBytes + 4096};
    std::optional<http::request_parser<http::empty_body>> m_headerParser;
    // Only one of the two parsers is engaged at a time: the header parser while the header is
    // read, the body parser from onHeader until onBody.
    std::optional<http::request_parser<http::string_body>> m_parser;
    Phase m_phase = Phase::Handshake;
    // Compared only for equality, so wrapping around does no harm.
    unsigned m_generation = 0;
    bool m_timedOut = false;
    bool m_keepAlive = false;
    bool m_refused = false;
    std::array<char, 4096> m_scratch{};
    std::list<std::weak_ptr<ConnectionBase>>::iterator m_registered;
};

} // namespace

// Each accepted socket gets its own strand. Accepting is re-armed after every result, failed ones
// included, and stops only when stopping is set or the acceptor is closed.
void HttpServer::Core::accept() {
    acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](error_code ec,
                                                                             tcp::socket socket) {
        if (self->stopping || !self->acceptor.is_open())
            return;
        if (!ec) {
            // Over the limit, the socket is closed with no answer: with maxConnections at 512 and
            // 512 connections open, the next one is closed at once.
            if (self->open >= self->limits.maxConnections) {
                error_code ignored;
                socket.close(ignored);
            } else {
                ++self->open;
                error_code ignored;
                // Turns off Nagle's algorithm so small answers go out without delay.
                socket.set_option(tcp::no_delay(true), ignored);
                if (self->tls)
                    std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                        self, std::move(socket), *self->tls)
                        ->run();
                else
                    std::make_shared<Connection<beast::tcp_stream>>(self, std::move(socket))->run();
            }
        }
        self->accept();
    });
}

// TLS is set up first, then the socket listens. Every failure throws, so a server that was
// constructed has a bound, listening acceptor.
HttpServer::HttpServer(HttpHandler& handler, const ListenAddress& address,
                       const std::optional<TlsFiles>& tls, ServerLimits limits)
    : m_core(std::make_shared<Core>(handler, limits)) {
    if (tls) {
        m_core->tls.emplace(ssl::context::tls_server);
        ssl::context& context = *m_core->tls;
        // Turning off SSLv2, SSLv3, TLS 1.0 and TLS 1.1 leaves TLS 1.2 and later; single_dh_use
        // takes a fresh key for each DH exchange.
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        error_code ec;
        context.use_certificate_chain_file(tls->certificate.string(), ec);
        if (ec)
            throw Error("cannot read the certificate " + tls->certificate.string() + ": " +
                        ec.message());
        context.use_private_key_file(tls->key.string(), ssl::context::pem, ec);
        if (ec)
            throw Error("cannot read the private key " + tls->key.string() + ": " + ec.message());
        // OpenSSL returns 1 only when the key matches the certificate that was loaded.
        if (SSL_CTX_check_private_key(context.native_handle()) != 1)
            throw Error("the private key " + tls->key.string() +
                        " does not belong to the certificate " + tls->certificate.string());
    }

    error_code ec;
    // The host must be a literal IP address; a host name fails here.
    const asio::ip::address ip = asio::ip::make_address(address.host, ec);
    if (ec)
        throw Error("cannot listen on " + address.text() + ": not an address");
    const tcp::endpoint endpoint(ip, address.port);
    m_core->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_core->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && ip.is_v6())
        m_core->acceptor.set_option(asio::ip::v6_only(true), ec);
    // Each step runs only if the previous one succeeded, so a single check reports whichever
    // failed.
    if (!ec)
        m_core->acceptor.bind(endpoint, ec);
    if (!ec)
        m_core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw Error("cannot listen on " + address.text() + ": " + ec.message());
}

HttpServer::~HttpServer() {
    stop();
}

// Read from the bound socket, so a port of 0 in the address gives the one the system chose. It is
// 0 if the endpoint cannot be read.
unsigned short HttpServer::port() const {
    error_code ec;
    return m_core->acceptor.local_endpoint(ec).port();
}

// The first accept is queued before the threads run io. At least one io thread starts, even when
// ioThreads is 0 or negative.
void HttpServer::start() {
    m_core->accept();
    for (int i = 0; i < std::max(1, m_core->limits.ioThreads); ++i)
        m_core->ioThreads.emplace_back([core = m_core] { core->io.run(); });
}

void HttpServer::stop() {
    std::call_once(m_core->stopOnce, [core = m_core] {
        core->stopping = true;
        // Closed on an io thread, alongside the accept handler. This aborts the pending accept,
        // and its handler sees stopping and does not accept again.
        asio::post(core->io, [core] {
            error_code ignored;
            core->acceptor.close(ignored);
        });
        for (const auto& connection : core->living())
            connection->stopGently();
        // The io threads end by themselves once every connection is gone; after the grace,
        // whatever is left is closed.
        const auto deadline = std::chrono::steady_clock::now() + core->limits.stopGrace;
        // Polls every 20 ms until every connection is gone or the grace is over.
        while (core->open > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& connection : core->living())
            connection->stopNow();
        // Waits for handle() calls in progress. Answers they post back to a connection that is
        // already Closed are dropped by write().
        core->workers.join();
        // A further 2 seconds for the remaining connections to run their destructors.
        const auto last = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (core->open > 0 && std::chrono::steady_clock::now() < last)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Stopping io makes run() return even if operations or work guards remain, so the joins
        // cannot hang.
        core->io.stop();
        for (std::thread& thread : core->ioThreads)
            if (thread.joinable())
                thread.join();
    });
}

} // namespace ardentia::web
