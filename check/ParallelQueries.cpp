#include "check/ParallelQueries.h"

#include "check/FilingQuery.h"
#include "check/RatePacer.h"
#include "check/ResultWriter.h"
#include "text/Error.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace ardentia {

using namespace batchrun;

class ParallelQueries::Impl {
public:
    Impl(const std::vector<SiteToCheck>& sites, const BatchRunSettings& settings,
         const BatchRunCallbacks& callbacks, FilingCheck check, EventPacer& events,
         ResultWriter& writer, const std::atomic<bool>& stopRequested, int total,
         const int& position, LastFailure& lastFailure)
        : m_sites(sites), m_settings(settings), m_callbacks(callbacks), m_check(std::move(check)),
          m_events(events), m_writer(writer), m_stopRequested(stopRequested), m_total(total),
          m_position(position), m_lastFailure(lastFailure),
          m_pacer(settings.ratePerMin, settings.delay),
          m_done(sites.size(), false) {
        // Queries in flight finish on a stop: none is cut off.
        m_check.events = nullptr;
        m_check.stop = nullptr;
    }

    // The id the run record notes when siteId is stored: the last site before which every site
    // of this run is done; 0 while the first is not.
    std::int64_t storedMark() const {
        return m_prefix == 0 ? 0 : idOf(m_sites[m_prefix - 1].siteId);
    }

    BatchRunEnd run() {
        const int workers = std::clamp(m_settings.parallel, 1, 8);
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        m_working = workers;
        try {
            for (int i = 0; i < workers; ++i)
                threads.emplace_back([this] { work(); });
        } catch (...) {
            stopAll();
            for (auto& thread : threads)
                thread.join();
            throw;
        }
        try {
            loop();
        } catch (...) {
            stopAll();
            for (auto& thread : threads)
                thread.join();
            throw;
        }
        for (auto& thread : threads)
            thread.join();
        drain();
        m_writer.flush();
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_givenUp)
            return BatchRunEnd::GivenUp;
        if (m_stopRequested)
            return BatchRunEnd::Stopped;
        return BatchRunEnd::Completed;
    }

private:
    struct Finished {
        std::size_t index = 0;
        SiteCheckResult result;
        Clock::duration took{};
        bool unconfirmed = false; // a second look the stop kept from starting: not done
    };

    void stopAll() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_pacer.stop();
        m_wake.notify_all();
    }

    // The run's thread: results stored and reported, events let through, the stop and the
    // give-up watched, the back-off counted down.
    void loop() {
        int shownWait = -1;
        for (;;) {
            if (m_stopRequested)
                stopAll();
            {
                const std::lock_guard lock(m_mutex);
                if (givenUpLocked()) {
                    m_givenUp = true;
                    m_closing = true;
                }
            }
            if (m_givenUp)
                m_pacer.stop();
            drain();
            // The back-off all queries wait out, counted down in whole seconds.
            {
                std::unique_lock lock(m_mutex);
                const auto now = Clock::now();
                const int failures = m_failures;
                const int left =
                    m_hold > now
                        ? static_cast<int>(
                              std::chrono::ceil<std::chrono::seconds>(m_hold - now).count())
                        : 0;
                lock.unlock();
                if (left != shownWait && (left > 0 || shownWait > 0))
                    call(m_callbacks.backingOff, left, failures);
                shownWait = left;
            }
            m_events.letThroughWhenDue();
            // The results in hand go to the file on time, however long the queries in flight
            // take.
            m_writer.flushWhenDue();
            std::unique_lock lock(m_mutex);
            if (m_working == 0 && m_finished.empty() && m_startedQueue.empty())
                break;
            const Clock::duration step = std::min<Clock::duration>(
                {m_events.untilDue(), std::chrono::milliseconds(50), m_writer.untilDue()});
            m_wake.wait_for(lock, std::max<Clock::duration>(step, std::chrono::milliseconds(1)),
                            [this] { return !m_finished.empty() || !m_startedQueue.empty(); });
        }
        if (shownWait > 0)
            call(m_callbacks.backingOff, 0, m_failures);
    }

    // Tells the starts and stores the results that came in, in the order they came.
    void drain() {
        std::deque<std::size_t> started;
        std::deque<Finished> finished;
        {
            const std::lock_guard lock(m_mutex);
            started.swap(m_startedQueue);
            finished.swap(m_finished);
        }
        for (const std::size_t index : started) {
            const SiteToCheck& site = m_sites[index];
            m_latest = site.address.hasDomain() ? site.address.queryDomain : site.written;
            call(m_callbacks.checking, m_position, m_total, m_latest);
        }
        bool any = false;
        for (Finished& one : finished) {
            m_done[one.index] = !one.unconfirmed;
            while (m_prefix < m_done.size() && m_done[m_prefix])
                ++m_prefix;
            if (one.result.outcome == FilingOutcome::NoDomain && one.index >= m_prefix) {
                // A site without a domain leaves no history, by which a continued run would know
                // it stored beyond the run record's mark: it is stored only once every site
                // before it is done, so that the mark covers it.
                m_held.push_back(std::move(one));
                continue;
            }
            const SiteToCheck& site = m_sites[one.index];
            m_writer.add(site.siteId, site.written, std::move(one.result), one.took);
            any = true;
        }
        for (auto held = m_held.begin(); held != m_held.end();) {
            if (held->index >= m_prefix) {
                ++held;
                continue;
            }
            const SiteToCheck& site = m_sites[held->index];
            m_writer.add(site.siteId, site.written, std::move(held->result), held->took);
            held = m_held.erase(held);
            any = true;
        }
        if (any) {
            // The count of stored results moved on: the status says so, naming the latest site
            // started.
            if (m_position != m_toldPosition)
                call(m_callbacks.checking, m_position, m_total, m_latest);
            m_events.letThrough();
        }
        m_toldPosition = m_position;
    }

    bool givenUpLocked() const {
        return m_failures > 0 && m_settings.giveUpAfter > Clock::duration::zero() &&
               Clock::now() - m_failingSince >= m_settings.giveUpAfter;
    }

    // Waits the pause before a second look; false when the run stops meanwhile.
    bool pauseBeforeSecondLook() {
        const Clock::duration pause =
            std::max<Clock::duration>(m_settings.secondLookPause, m_settings.delay);
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_until(lock, Clock::now() + pause,
                                  [this] { return m_closing || m_stopRequested.load(); });
    }

    // A query's outcome counted in the failures in a row of the whole run; from the
    // failuresBefore-th on, every query waits before it starts.
    void countQuery(const SiteCheckResult& result, Clock::time_point began) {
        const std::lock_guard lock(m_mutex);
        if (result.outcome != FilingOutcome::QueryFailed) {
            m_failures = 0;
            return;
        }
        m_lastFailure.note(result.failure);
        if (m_failures++ == 0)
            m_failingSince = began;
        const RegistryBackoff& backoff = m_settings.backoff;
        if (backoff.failuresBefore <= 0 || m_failures < backoff.failuresBefore)
            return;
        const int doublings = std::min(m_failures - backoff.failuresBefore, 20);
        const auto wait = std::min<Clock::duration>(backoff.first * (std::int64_t{1} << doublings),
                                                    backoff.longest);
        Clock::time_point until = Clock::now() + wait;
        // No wait goes past the moment the run gives up.
        if (m_settings.giveUpAfter > Clock::duration::zero())
            until = std::min(until, m_failingSince + m_settings.giveUpAfter);
        m_hold = std::max(m_hold, until);
        m_pacer.holdUntil(until);
    }

    // A worker: the next site of the list, until none is left or the run stops. What it throws
    // ends the run, on the run's thread.
    void work() {
        try {
            takeSites();
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
                m_closing = true;
            }
            m_pacer.stop();
        }
        {
            const std::lock_guard lock(m_mutex);
            --m_working;
        }
        m_wake.notify_all();
    }

    void takeSites() {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard lock(m_mutex);
                if (m_closing || m_next >= m_sites.size())
                    break;
                index = m_next++;
            }
            const SiteToCheck& site = m_sites[index];
            Finished finished{index, {}, {}};
            const Clock::time_point began = Clock::now();
            if (site.address.hasDomain()) {
                if (!m_pacer.acquire())
                    break; // stopped before it began: a continued run asks it
                markStarted(index);
                SiteCheckResult result = CheckSiteFiling(m_check, site.address);
                bool unconfirmed = false;
                if (result.outcome == FilingOutcome::NotFiled && mayHaveLostFiling(site)) {
                    // A filing seldom vanishes; a registry that stumbles often drops the row.
                    // Asked once more before the site is recorded as not filed.
                    if (pauseBeforeSecondLook() && m_pacer.acquire()) {
                        result = CheckSiteFiling(m_check, site.address);
                    } else {
                        // Unconfirmed: nothing is recorded; a continued run asks again.
                        SiteCheckResult none;
                        none.domain = result.domain;
                        none.failure = "stopped before the second query";
                        result = std::move(none);
                        unconfirmed = true;
                    }
                }
                if (!unconfirmed)
                    countQuery(result, began);
                finished.unconfirmed = unconfirmed;
                finished.result = std::move(result);
            } else {
                markStarted(index);
                finished.result = CheckSiteFiling(m_check, site.address);
            }
            finished.took = Clock::now() - began;
            {
                const std::lock_guard lock(m_mutex);
                m_finished.push_back(std::move(finished));
            }
            m_wake.notify_all();
        }
    }

    void markStarted(std::size_t index) {
        {
            const std::lock_guard lock(m_mutex);
            m_startedQueue.push_back(index);
        }
        m_wake.notify_all();
    }

    const std::vector<SiteToCheck>& m_sites;
    const BatchRunSettings& m_settings;
    const BatchRunCallbacks& m_callbacks;
    FilingCheck m_check;
    EventPacer& m_events;
    ResultWriter& m_writer;
    const std::atomic<bool>& m_stopRequested;
    const int m_total;
    const int& m_position;
    LastFailure& m_lastFailure;
    RatePacer m_pacer;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Under m_mutex:
    std::size_t m_next = 0;
    int m_working = 0;
    bool m_closing = false;
    std::deque<std::size_t> m_startedQueue;
    std::deque<Finished> m_finished;
    std::exception_ptr m_failure; // what a worker threw
    int m_failures = 0;
    Clock::time_point m_failingSince{};
    Clock::time_point m_hold{};
    // The run's thread only:
    bool m_givenUp = false;
    std::vector<bool> m_done;
    // Sites without a domain done beyond the sites all done: stored once those reach them (a
    // stopped run leaves what they never reach to a continued run).
    std::vector<Finished> m_held;
    std::size_t m_prefix = 0; // sites at the head of the list all done
    std::string m_latest;     // the query domain (or address) of the latest site started
    int m_toldPosition = -1;  // the count of stored results the status last told
};

ParallelQueries::ParallelQueries(const std::vector<SiteToCheck>& sites,
                                 const BatchRunSettings& settings,
                                 const BatchRunCallbacks& callbacks, FilingCheck check,
                                 EventPacer& events, ResultWriter& writer,
                                 const std::atomic<bool>& stopRequested, int total,
                                 const int& position, LastFailure& lastFailure)
    : m_impl(std::make_unique<Impl>(sites, settings, callbacks, std::move(check), events, writer,
                                    stopRequested, total, position, lastFailure)) {}

ParallelQueries::~ParallelQueries() = default;

std::int64_t ParallelQueries::storedMark() const {
    return m_impl->storedMark();
}

BatchRunEnd ParallelQueries::run() {
    return m_impl->run();
}

} // namespace ardentia
