// Input latency during a batch check. While a run checks sites against the registry stand-in
// answering after 200 ms each, a thread plays the user or a screen reader: it posts an event to
// the GUI thread, waits until it has been handled, and posts the next, as an AT-SPI client's
// requests come one after another. Reported: the round trips' median and longest, idle (the event
// loop proper) and during a run, with each site's check done in the GUI thread (its events let
// through between waits, at least every 50 ms) or beside it (the desktop's EventPump).
// Goal: during a run about as prompt as idle.
#include "app/EventPump.h"
#include "check/BatchRun.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace ardentia;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSites = 5;
constexpr auto kAnswerDelay = std::chrono::milliseconds(200);

// Posts events to the GUI thread one after another from a thread of its own, each once the one
// before has been handled, and notes each round trip.
class Pinger {
public:
    Pinger() : m_thread([this] { play(); }) {}
    ~Pinger() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_signal.notify_all();
        m_thread.join();
    }
    // The round trips since the last take.
    std::vector<Clock::duration> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_trips, {});
    }

private:
    void play() {
        while (!m_stop) {
            const Clock::time_point sent = Clock::now();
            {
                const std::lock_guard lock(m_mutex);
                m_answered = false;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_answered = true;
                    }
                    m_signal.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(m_mutex);
            m_signal.wait(lock, [this] { return m_answered || m_stop; });
            if (m_answered)
                m_trips.push_back(Clock::now() - sent);
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_answered = false;
    std::vector<Clock::duration> m_trips;
    std::thread m_thread;
};

class LatencyBench {
public:
    LatencyBench() {
        std::ofstream(m_dir / "QQWry.Dat", std::ios::binary)
            << tools::BuildDataFile({{1, 0xFFFFFFFEu, Utf8ToGbk("本机"), Utf8ToGbk("测试")}});
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        if (OpenSiteDatabase(m_db, m_dir.path()).outcome != OpenOutcome::Opened)
            throw std::runtime_error("cannot open the bench database");
        m_list.RefreshSiteList();
        // A name the hosts file resolves: no query leaves the machine.
        for (int i = 0; i < kSites; ++i) {
            m_list.append();
            m_list.setFieldText(SiteColumn::sitedesc, "localhost");
            m_list.post();
        }
        standin::Behaviour slow = standin::NotFiledAnswer();
        slow.delay = kAnswerDelay;
        m_standin.setDefaultAnswer(slow);
    }

    void run(bool beside) {
        BatchRunCallbacks callbacks;
        callbacks.letEventsThrough = EventPump::letEventsThrough;
        if (beside)
            callbacks.runBeside = EventPump::runBeside;
        BatchRun batch(m_db, m_list, {m_standin.host(), m_dir / "QQWry.Dat"}, callbacks);
        if (batch.run() != BatchRunEnd::Completed)
            throw std::runtime_error("the run did not complete");
    }

private:
    test::TempDir m_dir{"ardentia-bench"};
    SiteDatabase m_db;
    SiteDataset m_list{m_db};
    standin::RegistryStandin m_standin;
};

void Report(benchmark::State& state, std::vector<Clock::duration> trips) {
    if (trips.empty()) {
        state.SkipWithError("no round trip was answered");
        return;
    }
    std::sort(trips.begin(), trips.end());
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    state.counters["round_trips"] = static_cast<double>(trips.size());
    state.counters["median_ms"] = ms(trips[trips.size() / 2]);
    state.counters["p99_ms"] = ms(trips[trips.size() * 99 / 100]);
    state.counters["longest_ms"] = ms(trips.back());
}

// The event loop proper, for as long as a run takes.
void BM_EventLatencyIdle(benchmark::State& state) {
    Pinger pinger;
    pinger.take();
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(kAnswerDelay * kSites, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Report(state, pinger.take());
}
BENCHMARK(BM_EventLatencyIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Arg 0: each site's check in the GUI thread; 1: beside it, the GUI thread in its event loop.
void BM_EventLatencyDuringRun(benchmark::State& state) {
    LatencyBench bench;
    Pinger pinger;
    pinger.take();
    for (auto _ : state)
        bench.run(state.range(0) == 1);
    Report(state, pinger.take());
}
BENCHMARK(BM_EventLatencyDuringRun)
    ->ArgName("beside")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
