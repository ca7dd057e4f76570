#pragma once
// A stand-in for the filing registry's query page: a small HTTP server on a loopback port that
// answers the query POST from a table of domains and records every request it receives, bytes
// included, so that tests can see what went on the wire. Used in-process by tests and benchmarks
// and by the registry-standin program of the demo.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia::standin {

// The path the registry's query page lives at.
inline constexpr std::string_view kQueryPath = "/chaxun/ggcx_ok.jsp";

// One redirect of a chain. Every redirect names the next hop of the chain, so a chain can go on
// naming the query page's own path and still end.
struct Redirect {
    int status = 302;
    bool otherPath = false; // the next hop lies on another path of the server
    bool otherHost = false; // the next hop is named by "localhost" instead of "127.0.0.1"
};

// How the stand-in answers the query for one domain.
struct Behaviour {
    std::vector<Redirect> redirects;      // answered in order before the final answer
    int status = 200;                     // status of the final answer
    std::string body;                     // bytes of the final answer's body (a GBK page)
    std::chrono::milliseconds delay{0};   // silence before the final answer's first byte
    std::chrono::milliseconds trickle{0}; // > 0: the head at once, then one body byte per interval
    bool silent = false;                  // read the request and never answer
    bool closeWithoutAnswer = false;      // read the request and close the connection
    // After the head (without a Content-Length), the body over and over without end: until the
    // client hangs up or the server stops, and at most kEndlessBytes or kEndlessTime.
    bool endless = false;
};

// The bounds of an endless answer, so that a stand-in left alone stops sending by itself.
inline constexpr std::size_t kEndlessBytes = std::size_t{256} << 20;
inline constexpr std::chrono::seconds kEndlessTime{20};

// The five result cells of a filed answer, as UTF-8; they go on the page in GBK.
struct FiledCells {
    std::string sponsor, licenceNo, siteName, siteUrl, state;
};

// The answer page the registry gives for a filed site: one result row with the five cells.
std::string FiledPage(const FiledCells& cells);
// The answer page the registry gives when it knows no filing for the domain: no result row.
std::string NotFiledPage();

Behaviour FiledAnswer(const FiledCells& cells);
Behaviour NotFiledAnswer();

// One request as it arrived.
struct RecordedRequest {
    std::string bytes;   // everything received: request line, head and body
    std::string method;  // from the request line
    std::string target;  // path and query as sent
    std::string version; // "HTTP/1.0", ...
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;
    std::chrono::steady_clock::time_point received{}; // when the whole request had arrived

    // The value of the first header of that name (ASCII case ignored); empty when absent.
    std::string header(std::string_view name) const;
    // The bytes after the body's "ym=", untouched; empty when the body has none.
    std::string domain() const;
};

class RegistryStandin {
public:
    // Starts listening on 127.0.0.1 at the given port (0: a free port the system chooses).
    // Throws std::runtime_error when the port cannot be bound.
    explicit RegistryStandin(std::uint16_t port = 0);
    // Stops answering, ends every open connection and waits for the server's threads.
    ~RegistryStandin();

    RegistryStandin(const RegistryStandin&) = delete;
    RegistryStandin& operator=(const RegistryStandin&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>", the registry host setting that reaches this server.
    std::string host() const;

    // The answer for a domain (the bytes after "ym=", compared exactly).
    void setAnswer(const std::string& domain, Behaviour behaviour);
    // The answer for every domain without an answer of its own; a not-filed page at first.
    void setDefaultAnswer(Behaviour behaviour);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Body bytes sent so far over all answers (the last bytes may still sit in socket buffers).
    std::uint64_t bodyBytesSent() const;

private:
    struct Server;
    std::unique_ptr<Server> m_server;
};

} // namespace ardentia::standin
