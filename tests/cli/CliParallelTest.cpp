// korvane-cli check with several registry queries in flight, a rate cap and a proxy, against the
// registry stand-in and a test proxy on loopback.
#include "tests/cli/CliFixture.h"
#include "tests/support/TestProxies.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <set>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

class CliParallel : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // The database must exist before cliDb can add sites to it.
        ASSERT_EQ(cli({"init", db.string()}).status, 0);
        WriteFile(dir / "ip.dat",
                  tools::BuildDataFile({
                      {0x01000000u, 0xFFFFFFFFu, Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
                  }));
        // Nine sites are added in order; the tests count requests, proxy forwards and ids against
        // these nine.
        for (int i = 1; i <= 9; ++i)
            ASSERT_EQ(cliDb({"add", "n", "s" + std::to_string(i) + ".test"}).status, 0);
        standin::Behaviour slow = standin::NotFiledAnswer();
        // A 150 ms delay keeps several queries open at once, so a parallel run overlaps, and the
        // spacing of starts can be measured from arrival times.
        slow.delay = 150ms;
        standin.setDefaultAnswer(slow);
    }
    Ran check(std::vector<std::string> args) {
        // Global options must come before the subcommand, so they are put in front of the caller's
        // check options; the registry is pointed at the fixture's server.
        args.insert(args.begin(), {"--db", db.string(), "--ipdb", "ip.dat", "--registry",
                                   standin.host(), "check"});
        return cli(args);
    }
    standin::RegistryStandin standin;
};

TEST_F(CliParallel, EverySiteOnceThroughTheProxyEachLineWithItsId) {
    TestHttpProxy proxy;
    // A rate of 6000 a minute allows one start every 10 ms (60000 / 6000), well under the 150 ms
    // answer delay, so it barely holds back nine queries over three connections.
    const Ran run = check({"--json", "--parallel", "3", "--rate", "6000", "--proxy", proxy.url()});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    // Nine result lines, one per site, and a summary line last.
    ASSERT_EQ(lines.size(), 10u) << run.out;
    std::set<std::int64_t> ids;
    // The loop stops before the summary line. Ids go into a set because parallel queries may
    // finish in any order.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto line = nlohmann::json::parse(lines[i]);
        ids.insert(line.at("id").get<std::int64_t>());
        EXPECT_EQ(line.at("outcome"), "not_filed");
    }
    EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(nlohmann::json::parse(lines.back()).at("summary").at("sites"), 9);
    // Each site was queried exactly once, even with three queries in flight.
    EXPECT_EQ(standin.requestCount(), 9u);
    // Every query went through the proxy.
    EXPECT_EQ(proxy.forwarded().size(), 9u);
    // The outcome is also written back into each site's row.
    for (const auto& site : sites())
        EXPECT_EQ(site.at("is_register"), "未备案");
}

// With no flags, check takes its parallel count and rate from the stored settings.
TEST_F(CliParallel, TheSettingsGiveTheDefaultsAndBadValuesAreUsageErrors) {
    ASSERT_EQ(cli({"config", "parallel", "4"}).status, 0);
    ASSERT_EQ(cli({"config", "rate_per_min", "600"}).status, 0);
    const Ran run = check({});
    EXPECT_EQ(run.status, 0) << run.err;
    // At 600 a minute the starts are 100 ms apart; nine starts make eight gaps, so first and last
    // arrivals lie at least 8 × 100 ms − 50 ms = 750 ms apart, even though four could run at once.
    auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 9u);
    // Sorted by arrival so that front and back are the first and last queries received.
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.received < b.received; });
    // 600 a minute: a start every 100 ms, whatever the four in flight could do.
    // (Half a start's gap for the jitter of an arrival on a busy machine.)
    EXPECT_GE(requests.back().received - requests.front().received, 8 * 100ms - 50ms);

    // A parallel count of 0 and of 9, a negative rate and a proxy with an ftp scheme are each
    // refused.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--parallel", "0"}, {"--parallel", "9"}, {"--rate", "-1"},
          {"--proxy", "ftp://127.0.0.1:1"}}) {
        const Ran refused = check(bad);
        // Status 2 marks a usage error; failures while running exit with 1 elsewhere in these
        // tests.
        EXPECT_EQ(refused.status, 2) << bad[0] << " " << bad[1];
    }
}

} // namespace
