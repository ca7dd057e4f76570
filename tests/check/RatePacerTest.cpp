// The pacer of query starts, driven by a clock of the test's own: the waits move the clock, so
// nothing waits for real but the test of stop().
#include "check/RatePacer.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ardentia;
using namespace std::chrono_literals;
using Clock = RatePacer::Clock;

namespace {

// A clock that stands still but for the pacer's waits, which move it to their end.
class TestClock {
public:
    RatePacer::Now now() {
        return [this] { return m_now; };
    }
    RatePacer::WaitUntil wait() {
        return [this](std::condition_variable&, std::unique_lock<std::mutex>&,
                      Clock::time_point until) {
            waits.push_back(until - m_now);
            m_now = std::max(m_now, until);
        };
    }
    void advance(Clock::duration by) { m_now += by; }
    Clock::time_point at() const { return m_now; }

    std::vector<Clock::duration> waits;

private:
    Clock::time_point m_now = Clock::time_point() + 1h;
};

// The most starts that fall in any window of the given length (the start included, the end not).
std::size_t MostInAnyWindow(std::vector<Clock::time_point> starts, Clock::duration window) {
    std::sort(starts.begin(), starts.end());
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < starts.size(); ++first) {
        while (last < starts.size() && starts[last] < starts[first] + window)
            ++last;
        most = std::max(most, last - first);
    }
    return most;
}

TEST(RatePacer, WithoutCapOrGapNothingWaits) {
    TestClock clock;
    RatePacer pacer(0, 0ms, clock.now(), clock.wait());
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(pacer.acquire());
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(pacer.interval(), Clock::duration::zero());
}

TEST(RatePacer, SpreadsStartsSoThatNoMinuteHoldsMoreThanTheCap) {
    struct Case {
        int perMinute;
        std::chrono::milliseconds gap;
        Clock::duration interval;
    } cases[] = {
        {600, 0ms, 100ms},
        {600, 250ms, 250ms}, // the gap is the longer
        {6000, 5ms, 10ms},   // the cap is the longer
        {0, 40ms, 40ms},     // a gap alone
        {7, 0ms, std::chrono::nanoseconds(8571428572)}, // 60 s / 7, rounded up
        {1, 0ms, 60s},
    };
    for (const auto& c : cases) {
        TestClock clock;
        RatePacer pacer(c.perMinute, c.gap, clock.now(), clock.wait());
        EXPECT_EQ(pacer.interval(), c.interval) << c.perMinute << "/min, gap " << c.gap.count();
        std::vector<Clock::time_point> starts;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(pacer.acquire());
            starts.push_back(clock.at());
        }
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], c.interval) << "start " << i;
    }

    // A whole run at 600 a minute: never more than 600 starts in 60 s, and no slower than that.
    TestClock clock;
    RatePacer pacer(600, 0ms, clock.now(), clock.wait());
    std::vector<Clock::time_point> starts;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(pacer.acquire());
        starts.push_back(clock.at());
        clock.advance(3ms); // the query's own work before the next one asks
    }
    EXPECT_EQ(MostInAnyWindow(starts, 60s), 600u);
    EXPECT_EQ(starts.back() - starts.front(), 1499 * 100ms);
}

TEST(RatePacer, AnIdlePauseSavesNoBurst) {
    TestClock clock;
    RatePacer pacer(60, 0ms, clock.now(), clock.wait());
    ASSERT_TRUE(pacer.acquire());
    clock.advance(10min);
    ASSERT_TRUE(pacer.acquire());
    EXPECT_TRUE(clock.waits.empty());
    ASSERT_TRUE(pacer.acquire());
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_EQ(clock.waits[0], 1s);
}

TEST(RatePacer, AHoldDelaysEveryStartUntilItsEnd) {
    TestClock clock;
    RatePacer pacer(0, 0ms, clock.now(), clock.wait());
    ASSERT_TRUE(pacer.acquire());
    const Clock::time_point end = clock.at() + 30s;
    pacer.holdUntil(end);
    pacer.holdUntil(clock.at() + 5s); // an earlier end does not shorten it
    ASSERT_TRUE(pacer.acquire());
    EXPECT_EQ(clock.at(), end);
    ASSERT_TRUE(pacer.acquire());
    EXPECT_EQ(clock.at(), end);
}

TEST(RatePacer, ThreadsTakeTheirTurnsAndNoneStartsEarly) {
    // The wait is called with the pacer's lock held, so the clock moves under that lock.
    TestClock clock;
    std::mutex record;
    // The time a thread's acquire last read: the time of its start once acquire says true (the
    // clock may have moved on for another thread by the time this one records it).
    static thread_local Clock::time_point seen{};
    RatePacer pacer(
        1200, 0ms,
        [inner = clock.now()] {
            seen = inner();
            return seen;
        },
        clock.wait());
    std::vector<Clock::time_point> starts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (!pacer.acquire())
                    return;
                const std::lock_guard lock(record);
                starts.push_back(seen);
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(starts.size(), 400u);
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        ASSERT_GE(starts[i] - starts[i - 1], 50ms) << "start " << i;
    EXPECT_EQ(starts.back() - starts.front(), 399 * 50ms) << "and no slower";
}

TEST(RatePacer, StopWakesEveryWaiterAndStartsNothingMore) {
    // A real clock: one start a minute keeps the waiters waiting until stop() wakes them.
    RatePacer pacer(1, 0ms);
    ASSERT_TRUE(pacer.acquire());
    std::atomic<int> refused{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t)
        waiters.emplace_back([&] {
            if (!pacer.acquire())
                ++refused;
        });
    pacer.stop();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(pacer.stopped());
    EXPECT_FALSE(pacer.acquire());
}

} // namespace
