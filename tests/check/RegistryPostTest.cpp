// The registry query on the wire, against the stand-in: the request's bytes, redirects, statuses,
// the read time-out and the cap on an answer's size.
#include "check/RegistryPost.h"

#include "tests/check/CheckFixture.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace ardentia;
using namespace ardentia::standin;
using namespace std::chrono_literals;

namespace {

Behaviour page(std::string body, int status = 200) {
    Behaviour behaviour;
    behaviour.status = status;
    behaviour.body = std::move(body);
    return behaviour;
}

} // namespace

TEST(PostRegistryQuery, SendsTheDescribedRequestByteForByte) {
    RegistryStandin standin;
    standin.setAnswer("example.com", page("<html>filed</html>"));
    const auto answer = PostRegistryQuery(standin.host(), "example.com");
    ASSERT_TRUE(answer.delivered) << answer.failure;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.page, "<html>filed</html>");

    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Content-Length 21 is the 10 bytes of "cxfs=1&ym=" plus the 11 of example.com; any added
    // header, changed header order or other line ending fails the byte-for-byte check.
    const std::string expected =
        "POST /chaxun/ggcx_ok.jsp HTTP/1.0\r\n"
        "Host: " +
        standin.host() +
        "\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1;.NET CLR "
        "2.0.50727; .NET CLR 1.1.4322)\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Connection: keep-alive\r\n"
        "Accept: text/html, */*\r\n"
        "Content-Length: 21\r\n"
        "\r\n"
        "cxfs=1&ym=example.com";
    EXPECT_EQ(requests[0].bytes, expected);
}

TEST(PostRegistryQuery, PostsTheDomainUntouchedAndAnEmptyOneToo) {
    RegistryStandin standin;
    // The length 18 takes the 17 visible bytes plus the literal's own closing NUL, so with the
    // appended '\0' the domain carries two NUL bytes before the final z.
    const std::string odd =
        std::string("a b&c=%20+\xD6\xD0\xB9\xFA/?#", 18) + std::string(1, '\0') + "z";
    // Each domain goes into the body with no escaping, and the length header is 10 plus the
    // domain's size: 10 for the empty one.
    for (const std::string& domain : {odd, std::string()}) {
        standin.clearRequests();
        const auto answer = PostRegistryQuery(standin.host(), domain);
        EXPECT_TRUE(answer.delivered) << answer.failure;
        const auto requests = standin.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, "cxfs=1&ym=" + domain);
        EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(10 + domain.size()));
    }
}

// Each redirect status is tried on the same path and on another path, and three of them are also
// sent to another host.
TEST(PostRegistryQuery, FollowsRedirectsWithTheSamePost) {
    struct Case {
        int status;
        bool otherPath, otherHost;
    } cases[] = {
        {301, false, false}, {302, false, false}, {303, false, false}, {307, false, false},
        {301, true, false},  {302, true, false},  {303, true, false},  {307, true, false},
        {302, false, true},  {303, true, true},   {307, false, true},
    };
    RegistryStandin standin;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << (c.otherPath ? " other path" : " same path")
                                        << (c.otherHost ? " other host" : " same host"));
        Behaviour behaviour = page("<html>final</html>");
        behaviour.redirects = {{c.status, c.otherPath, c.otherHost}};
        standin.setAnswer("moved.example", behaviour);
        standin.clearRequests();

        const auto answer = PostRegistryQuery(standin.host(), "moved.example");
        ASSERT_TRUE(answer.delivered) << answer.failure;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.page, "<html>final</html>");

        const auto requests = standin.requests();
        // One request draws the redirect and one follows it; both must be POST over HTTP/1.0 with
        // the same form body, including after 303.
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.version, "HTTP/1.0");
            EXPECT_EQ(request.body, "cxfs=1&ym=moved.example");
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        }
        EXPECT_EQ(requests[1].target, (c.otherPath ? "/moved/ggcx_ok.jsp" : "/chaxun/ggcx_ok.jsp") +
                                          std::string("?hop=1"));
        EXPECT_EQ(requests[1].header("Host"),
                  (c.otherHost ? "localhost:" + std::to_string(standin.port()) : standin.host()));
    }
}

// Fifteen redirects plus the final page make 16 requests. The sixteen-redirect answer also stops
// at 16 requests: the 16th redirect is not followed and nothing is delivered.
TEST(PostRegistryQuery, FollowsFifteenRedirectsInARowButNotSixteen) {
    RegistryStandin standin;
    Behaviour fifteen = page("<html>after fifteen</html>");
    fifteen.redirects.assign(15, Redirect{302, false, false});
    Behaviour sixteen = fifteen;
    sixteen.redirects.push_back(Redirect{307, false, false});
    standin.setAnswer("fifteen.example", fifteen);
    standin.setAnswer("sixteen.example", sixteen);

    const auto followed = PostRegistryQuery(standin.host(), "fifteen.example");
    EXPECT_TRUE(followed.delivered) << followed.failure;
    EXPECT_EQ(followed.page, "<html>after fifteen</html>");
    EXPECT_EQ(standin.requestCount(), 16u);

    standin.clearRequests();
    const auto tooMany = PostRegistryQuery(standin.host(), "sixteen.example");
    EXPECT_FALSE(tooMany.delivered);
    EXPECT_TRUE(tooMany.page.empty());
    EXPECT_EQ(standin.requestCount(), 16u);
}

// Every 2xx status counts as delivered. The status is reported in every case, and the page is kept
// only for a delivered answer with a body.
TEST(PostRegistryQuery, OnlyTwoHundredsAreDelivered) {
    struct Case {
        int status;
        bool delivered;
    } cases[] = {{200, true},  {201, true},  {204, true},  {299, true}, {401, false},
                 {404, false}, {407, false}, {500, false}, {503, false}};
    RegistryStandin standin;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        standin.setAnswer("status.example", page("<html>body</html>", c.status));
        const auto answer = PostRegistryQuery(standin.host(), "status.example");
        EXPECT_EQ(answer.delivered, c.delivered) << answer.failure;
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.page, c.delivered && c.status != 204 ? "<html>body</html>" : "");
    }
}

// Three ways of getting no answer: the connection closes after the request is read, the port
// refuses the connection (status stays 0), and the port number is above 65535.
TEST(PostRegistryQuery, FailsWithoutAnAnswer) {
    RegistryStandin standin;
    Behaviour closing;
    closing.closeWithoutAnswer = true;
    standin.setAnswer("closed.example", closing);
    const auto closed = PostRegistryQuery(standin.host(), "closed.example");
    EXPECT_FALSE(closed.delivered);
    EXPECT_EQ(standin.requestCount(), 1u);

    const ardentia::test::RefusingPort refusing;
    const auto refused = PostRegistryQuery(refusing.host(), "example.com");
    EXPECT_FALSE(refused.delivered);
    EXPECT_EQ(refused.status, 0);

    const auto unusableHost = PostRegistryQuery("127.0.0.1:99999", "example.com");
    EXPECT_FALSE(unusableHost.delivered);
}

TEST(PostRegistryQuery, ThreeSecondsOfSilenceFailWhileEventsGoThrough) {
    RegistryStandin standin;
    Behaviour silent;
    silent.silent = true;
    standin.setAnswer("silent.example", silent);

    int events = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto answer = PostRegistryQuery(standin.host(), "silent.example", [&] { ++events; });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(answer.delivered);
    EXPECT_EQ(standin.requestCount(), 1u);
    EXPECT_GE(waited, 3000ms);
    EXPECT_LT(waited, 30s); // the time-out, not the system's own give-up
    // The floor of 20 leaves slack for a busy machine while still proving the callback runs
    // throughout the wait rather than only once.
    EXPECT_GE(events, 20);  // one every 50 ms would be 60
}

TEST(PostRegistryQuery, TheReadTimeOutIsTheOneGiven) {
    // A registry that answers after 4 s of silence: too slow at 3 s, in time at 5 s.
    RegistryStandin standin;
    Behaviour slow = page("<html>late</html>");
    slow.delay = 4000ms;
    standin.setAnswer("slow.example", slow);
    EventPacer events;
    // The last argument sets the read time-out, and the failure text names it in milliseconds.
    const auto atThree =
        PostRegistryQuery(standin.host(), "slow.example", events, nullptr, {}, 3000ms);
    EXPECT_FALSE(atThree.delivered);
    EXPECT_EQ(atThree.failure, "no data from the registry for 3000 ms");
    const auto atFive =
        PostRegistryQuery(standin.host(), "slow.example", events, nullptr, {}, 5000ms);
    EXPECT_TRUE(atFive.delivered) << atFive.failure;
    EXPECT_EQ(atFive.page, "<html>late</html>");
}

// Four bytes 2.5 s apart make at least 10 s in all; each byte ends a wait before 3 s, so the total
// length of the answer does not trigger the time-out.
TEST(PostRegistryQuery, ATrickleSucceedsAsLongAsNoWaitReachesThreeSeconds) {
    RegistryStandin standin;
    Behaviour trickle = page("abcd");
    trickle.trickle = 2500ms;
    standin.setAnswer("trickle.example", trickle);

    const auto start = std::chrono::steady_clock::now();
    const auto answer = PostRegistryQuery(standin.host(), "trickle.example", [] {});
    EXPECT_TRUE(answer.delivered) << answer.failure;
    EXPECT_EQ(answer.page, "abcd");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10000ms);
}

namespace {

// The process's peak resident memory so far, in bytes (VmHWM); 0 when it cannot be read.
std::uint64_t peakResidentBytes() {
    // A line reads like "VmHWM:   1234 kB". stoull skips the spaces and stops at " kB", and the
    // value in KiB is multiplied by 1024. Without the file, the loop never runs and 0 comes back.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

} // namespace

// A body of exactly kRegistryMaxAnswerBytes is delivered in full; one byte more is refused.
TEST(PostRegistryQuery, AnAnswerUpToTheCapIsDeliveredAndOneByteMoreIsNot) {
    RegistryStandin standin;
    standin.setAnswer("full.example", page(std::string(kRegistryMaxAnswerBytes, 'a')));
    standin.setAnswer("over.example", page(std::string(kRegistryMaxAnswerBytes + 1, 'b')));

    const auto full = PostRegistryQuery(standin.host(), "full.example");
    ASSERT_TRUE(full.delivered) << full.failure;
    EXPECT_EQ(full.page.size(), kRegistryMaxAnswerBytes);

    // Announced by its Content-Length: refused before the body comes.
    const auto over = PostRegistryQuery(standin.host(), "over.example");
    EXPECT_FALSE(over.delivered);
    EXPECT_TRUE(over.page.empty());
    EXPECT_NE(over.failure.find("longer than " + std::to_string(kRegistryMaxAnswerBytes)),
              std::string::npos)
        << over.failure;
}

TEST(PostRegistryQuery, AnEndlessAnswerIsCutOffAtTheCapAndTheNextQueryWorks) {
    RegistryStandin standin;
    Behaviour endless = page("<tr><td>again</td></tr>\n");
    endless.endless = true;
    standin.setAnswer("endless.example", endless);
    standin.setAnswer("example.com", page("<html>after</html>"));

    // A first query loads the HTTP client library (and the libraries it needs), which is no part
    // of what an answer costs.
    ASSERT_TRUE(PostRegistryQuery(standin.host(), "example.com").delivered);
    // Measured after the warm-up query, so the growth checked below is the cost of the endless
    // answer alone.
    const std::uint64_t peakBefore = peakResidentBytes();
    const auto cut = PostRegistryQuery(standin.host(), "endless.example", [] {});
    EXPECT_FALSE(cut.delivered);
    // The headers arrived with status 200, but the body was cut off, so nothing is delivered and
    // the page stays empty.
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.page.empty());
    EXPECT_NE(cut.failure.find("longer than"), std::string::npos) << cut.failure;

    // The client hung up: the stand-in stops sending long before its own bound, and the page
    // never grew past the cap (all of it would be hundreds of MiB).
    std::uint64_t sent = standin.bodyBytesSent();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        const std::uint64_t now = standin.bodyBytesSent();
        if (now == sent)
            break;
        sent = now;
    }
    EXPECT_GE(sent, kRegistryMaxAnswerBytes);
    EXPECT_LT(sent, kEndlessBytes / 4);
    // The memory check is skipped when VmHWM could not be read. Growth must stay within four times
    // the cap.
    if (peakBefore > 0) {
        EXPECT_LT(peakResidentBytes() - peakBefore, 4 * kRegistryMaxAnswerBytes);
    }

    const auto next = PostRegistryQuery(standin.host(), "example.com");
    ASSERT_TRUE(next.delivered) << next.failure;
    EXPECT_EQ(next.page, "<html>after</html>");
}
