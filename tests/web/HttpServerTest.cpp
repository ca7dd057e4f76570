// The connection's own rules, with a handler that only counts: keep-alive, the header's and the
// body's size limits and time-outs, and that a request breaking one never reaches the handler.
#include "web/HttpServer.h"

#include "settings/WebSettings.h"
#include "tests/web/HttpTestClient.h"
#include "text/Error.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

class CountingHandler : public web::HttpHandler {
public:
    std::size_t bodyLimit(std::string_view, std::string_view target) const override {
        return target.rfind("/import", 0) == 0 ? web::kMaxImportBodyBytes : web::kMaxBodyBytes;
    }
    web::HttpResponse handle(web::HttpRequest request) override {
        // The count goes up before the delay, so a request the handler is still holding already
        // counts as reached.
        ++calls;
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        web::HttpResponse response;
        response.body = request.method + " " + request.target + " " +
                        std::to_string(request.body.size()) + " from " + request.peer;
        return response;
    }
    // Atomic because the server calls handle on its side while the test thread reads the count.
    std::atomic<int> calls{0};
    // The stop test sets this so that an answer is still in hand while stop() runs.
    std::chrono::milliseconds delay{0};
};

class HttpServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which is read back after start; std::nullopt means
    // plain HTTP with no TLS files.
    void start(web::ServerLimits limits = {}) {
        server = std::make_unique<web::HttpServer>(handler, *ParseListenAddress("127.0.0.1:0"),
                                                   std::nullopt, limits);
        server->start();
        port = server->port();
    }
    // Only a test that called start has a server to stop.
    void TearDown() override {
        if (server)
            server->stop();
    }

    // Without Connection: close, the server keeps the connection open for a next request.
    std::string get(std::string_view target) {
        return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    CountingHandler handler;
    std::unique_ptr<web::HttpServer> server;
    unsigned short port = 0;
};

TEST_F(HttpServerTest, KeepsTheConnectionForTheNextRequest) {
    start();
    HttpConnection connection(port);
    // Both requests go in one send, so the server must split them from its buffer and answer each
    // in order.
    ASSERT_TRUE(connection.send(get("/a") + get("/b")));
    EXPECT_EQ(connection.read().body, "GET /a 0 from 127.0.0.1");
    EXPECT_EQ(connection.read().body, "GET /b 0 from 127.0.0.1");
    ASSERT_TRUE(connection.send("POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
    EXPECT_EQ(connection.read().body, "POST /c 3 from 127.0.0.1");
    // Connection: close makes this the last answer, so closedByServer then sees the end of the
    // stream.
    ASSERT_TRUE(connection.send("GET /d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 200);
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_EQ(handler.calls, 4);
}

TEST_F(HttpServerTest, RequestsOverALimitAreRefusedAndNeverHandled) {
    start();
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    // A field value of kMaxHeaderBytes bytes, so with the request line and Host the header is over
    // the limit.
    const std::string big(web::kMaxHeaderBytes, 'a');
    // In the chunked case, the first chunk is 0x80000 = 524288 bytes and the second declares
    // 0x80001 = 524289, a total of 1048577. That is one over the ordinary limit (1048576, as the
    // echo below shows), though only 1000 bytes of the second chunk are sent.
    const std::vector<Case> cases = {
        {"a 16 KiB header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"a body declared over 1 MiB",
         "POST /sites HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(web::kMaxBodyBytes + 1) + "\r\n\r\n",
         413},
        {"an import declared over 64 MiB",
         "POST /import HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(web::kMaxImportBodyBytes + 1) + "\r\n\r\n",
         413},
        {"a chunked body growing over 1 MiB",
         "POST /sites HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "80000\r\n" +
             std::string(0x80000, 'x') + "\r\n80001\r\n" + std::string(1000, 'x'),
         413},
        {"no HTTP at all", "HELLO\r\n\r\n", 400},
        {"a bad Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", 400},
    };
    // Each case gets its own connection, since every refusal here is expected to end the
    // connection.
    for (const Case& c : cases) {
        HttpConnection connection(port);
        connection.send(c.bytes);
        const HttpReply reply = connection.read();
        EXPECT_EQ(reply.status, c.status) << c.name;
        // A refusal must still close the connection and carry nosniff, like an answer from the
        // handler.
        EXPECT_EQ(reply.header("connection"), "close") << c.name;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.name;
        EXPECT_TRUE(connection.closedByServer()) << c.name;
    }
    EXPECT_EQ(handler.calls, 0);

    // Just within the limits.
    HttpConnection connection(port);
    // A 15 KiB field stays under the header limit on the same keep-alive connection.
    connection.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(15 * 1024, 'a') +
                    "\r\n\r\n");
    EXPECT_EQ(connection.read().status, 200);
    // Exactly kMaxBodyBytes is accepted, so the limit is inclusive.
    const std::string body(web::kMaxBodyBytes, 'b');
    connection.send("POST /sites HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(connection.read().body, "POST /sites 1048576 from 127.0.0.1");
    // 3 MiB is over the ordinary limit but under the import limit that bodyLimit picks for
    // /import.
    const std::string import(3 * web::kMaxBodyBytes, 'c');
    connection.send("POST /import HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(import.size()) + "\r\n\r\n" + import);
    EXPECT_EQ(connection.read().body, "POST /import 3145728 from 127.0.0.1");
    EXPECT_EQ(handler.calls, 3);
}

TEST_F(HttpServerTest, AHeaderSentAByteASecondIsCutOffAfterTenSeconds) {
    start(); // the limits the server runs with
    HttpConnection connection(port);
    // The request itself is 39 bytes, and the trailing spaces only lengthen it. At a byte a second
    // the header alone would take about 39 seconds, well past the cut-off.
    const std::string request = get("/slow") + std::string(40, ' ');
    const auto began = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    // One byte a second until the server answers or ends the connection.
    while (sent < request.size()) {
        pollfd readable{connection.fd(), POLLIN, 0};
        // A one-second poll both paces the sending and stops the loop as soon as the server
        // answers or closes.
        if (::poll(&readable, 1, 1000) > 0)
            break;
        // substr takes the byte at sent and only then increments it, so sent counts the bytes
        // already handed over.
        if (!connection.send(request.substr(sent++, 1)))
            break;
    }
    const HttpReply reply = connection.read(5s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(reply.status, 408);
    // The elapsed time is bounded on both sides around the ten-second header time, with slack for
    // the one-second pacing.
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 14s);
    EXPECT_LT(sent, request.size()) << "cut off before the header was whole";
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(HttpServerTest, ASlowBodyIsCutOffAndAnIdleConnectionClosedQuietly) {
    web::ServerLimits limits;
    // Short time limits keep this test quick; the header time also bounds how long the idle
    // connection below may stay open.
    limits.headerTime = 600ms;
    limits.bodyTime = 800ms;
    start(limits);

    HttpConnection slowBody(port);
    // Content-Length says 10 but only 3 bytes follow, so the header is whole and the body timer is
    // what runs out.
    slowBody.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(slowBody.read(5s).status, 408);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 700ms);

    // A connection that never sends anything (or nothing more after an answer) just ends.
    HttpConnection idle(port);
    // closedByServer also needs the buffer empty, so this checks that the idle connection ended
    // without any answer bytes.
    EXPECT_TRUE(idle.closedByServer(5s));
    HttpConnection kept(port);
    kept.send(get("/once"));
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_TRUE(kept.closedByServer(5s));
    EXPECT_EQ(handler.calls, 1);
}

TEST_F(HttpServerTest, AClientExpectingContinueGetsIt) {
    start();
    HttpConnection connection(port);
    connection.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    // An interim 100 has no body, so read returns without waiting for one; the body is sent only
    // after it.
    EXPECT_EQ(connection.read().status, 100);
    connection.send("abcd");
    EXPECT_EQ(connection.read().body, "POST /x 4 from 127.0.0.1");
}

TEST_F(HttpServerTest, StoppingFinishesTheAnswersInHandAndTakesNoMore) {
    start();
    handler.delay = 500ms;
    HttpConnection busy(port);
    busy.send(get("/busy"));
    HttpConnection idle(port);
    // This pause gives the busy request time to reach the handler before stop begins, and the idle
    // connection has sent nothing.
    std::this_thread::sleep_for(100ms);
    std::thread stopper([&] { server->stop(); });
    EXPECT_EQ(busy.read().body, "GET /busy 0 from 127.0.0.1");
    EXPECT_TRUE(busy.closedByServer());
    EXPECT_TRUE(idle.closedByServer());
    stopper.join();
    // After stop nothing listens on the port, so connect fails and HttpConnection throws.
    EXPECT_THROW(HttpConnection late(port), std::runtime_error);
}

TEST_F(HttpServerTest, AnAddressInUseIsAnError) {
    start();
    // The constructor alone throws, as the port is still held by the running server.
    EXPECT_THROW(web::HttpServer(handler, *ParseListenAddress("127.0.0.1:" + std::to_string(port)),
                                 std::nullopt),
                 Error);
}

} // namespace
