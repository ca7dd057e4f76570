// Resolution beside a caller that lets its events through: the answers stay each caller's own,
// also when the events call back into it or throw. The hosts file is long, so that every look-up
// takes a while and the events fall due during it.
#include "check/ResolveBeside.h"

#include "location/HostAddress.h"
#include "tools/registry_standin/PrivateHostsGtest.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace ardentia;

namespace {

std::string longHostsText() {
    std::string text = "127.0.0.1 localhost\n";
    for (int i = 0; i < 20000; ++i)
        text += "10.200." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                " filler" + std::to_string(i) + ".test\n";
    return text + "10.7.7.7 last.test\n10.8.8.8 other.test\n";
}

} // namespace

TEST(ResolveLettingEventsThrough, GivesWhatTheResolverGives) {
    EventPacer quiet;
    for (const std::string name : {"last.test", "other.test", "unknown.test", "localhost"}) {
        std::string direct;
        ResolveHostAddress(name, direct);
        EXPECT_EQ(ResolveLettingEventsThrough(name, nullptr), direct) << name;
        EXPECT_EQ(ResolveLettingEventsThrough(name, &quiet), direct) << name;
    }
}

TEST(ResolveLettingEventsThrough, EventsThatResolveTooGetTheirOwnAnswers) {
    std::vector<std::string> inner;
    EventPacer events([&] {
        EventPacer nested([] {});
        inner.push_back(ResolveLettingEventsThrough("other.test", &nested));
    });
    // Each look-up reads the whole file; the events fall due during one of them.
    for (int i = 0; i < 10000 && inner.empty(); ++i)
        ASSERT_EQ(ResolveLettingEventsThrough("last.test", &events), "10.7.7.7");
    ASSERT_FALSE(inner.empty());
    for (const auto& address : inner)
        EXPECT_EQ(address, "10.8.8.8");
}

TEST(ResolveLettingEventsThrough, AnAnswerLeftBehindNeverReachesTheNextCaller) {
    bool thrown = false;
    EventPacer throwing([&] {
        thrown = true;
        throw std::runtime_error("events failed");
    });
    for (int i = 0; i < 10000 && !thrown; ++i) {
        try {
            ResolveLettingEventsThrough("last.test", &throwing);
        } catch (const std::runtime_error&) {
        }
    }
    ASSERT_TRUE(thrown);
    EventPacer quiet([] {});
    EXPECT_EQ(ResolveLettingEventsThrough("other.test", &quiet), "10.8.8.8");
    EXPECT_EQ(ResolveLettingEventsThrough("unknown.test", &quiet), "");
}

int main(int argc, char** argv) {
    ardentia::standin::EnterPrivateHostsOrSkipTests(longHostsText());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
