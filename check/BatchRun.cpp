#include "check/BatchRun.h"

#include "check/BatchRunSite.h"
#include "check/FilingQuery.h"
#include "check/ParallelQueries.h"
#include "check/ResultWriter.h"
#include "check/SiteAddress.h"
#include "location/untTQQWry.h"
#include "store/CheckDate.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "text/Error.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace ardentia {

// requestStop is called from signal handlers.
static_assert(std::atomic<bool>::is_always_lock_free);

using namespace batchrun;

namespace {

struct SitesToCheck {
    std::vector<SiteToCheck> sites;
    int done = 0; // sites of the list before them, done by the run a continued run goes on with
};

// The sites of the list in its order, read once: the run then needs neither the list's cursor
// nor the list staying as it is (another write may reload it meanwhile). A continued run takes
// the sites after the given one (every site when the run it continues noted none), less those
// stored beyond it; all of them when none comes after it.
struct ContinueAfter {
    std::int64_t lastSiteId = 0; // 0: the run continued stored no site before which all were done
    std::vector<std::int64_t> storedBeyond; // ascending
};

SitesToCheck sitesOf(SiteDataset& AdoSiteInfo, const std::optional<ContinueAfter>& after) {
    // The run leaves the cursor where the user had it; the move to the first record settles a
    // pending record (stored or dropped) as the run's start always did.
    const int keep = AdoSiteInfo.currentRow();
    AdoSiteInfo.DisableControls();
    std::vector<SiteToCheck> sites;
    try {
        AdoSiteInfo.first();
        sites.reserve(static_cast<std::size_t>(AdoSiteInfo.recordCount()));
        const auto text = [&AdoSiteInfo](int row, SiteColumn column) {
            return std::string(AdoSiteInfo.value(row, column).value_or(""));
        };
        for (int row = 0; row < AdoSiteInfo.recordCount(); ++row) {
            std::string written = text(row, SiteColumn::sitedesc);
            SiteAddress address = ReadSiteAddress(written);
            sites.push_back({std::to_string(AdoSiteInfo.idAt(row)), std::move(written),
                             std::move(address), text(row, SiteColumn::is_register)});
        }
        if (keep > 0 && keep < AdoSiteInfo.recordCount())
            AdoSiteInfo.moveTo(keep);
    } catch (...) {
        AdoSiteInfo.EnableControls();
        throw;
    }
    AdoSiteInfo.EnableControls();
    if (after) {
        const std::vector<std::int64_t>& storedBeyond = after->storedBeyond;
        std::vector<SiteToCheck> rest;
        bool anyAfter = false;
        for (auto& site : sites) {
            const std::int64_t id = idOf(site.siteId);
            const bool beyond = after->lastSiteId == 0 || id > after->lastSiteId;
            anyAfter = anyAfter || beyond;
            if (beyond && !std::binary_search(storedBeyond.begin(), storedBeyond.end(), id))
                rest.push_back(std::move(site));
        }
        if (anyAfter) {
            const int done = static_cast<int>(sites.size() - rest.size());
            return {std::move(rest), done};
        }
    }
    return {std::move(sites), 0};
}

} // namespace

BatchRun::BatchRun(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, BatchRunSettings settings,
                   BatchRunCallbacks callbacks)
    : m_database(&AdoConn), m_sites(&AdoSiteInfo), m_settings(std::move(settings)),
      m_callbacks(std::move(callbacks)) {}

void BatchRun::setSettings(BatchRunSettings settings) {
    if (!m_running)
        m_settings = std::move(settings);
}

BatchRunEnd BatchRun::run() {
    if (m_running)
        return BatchRunEnd::AlreadyRunning;
    SiteDataset& AdoSiteInfo = *m_sites;
    if (!AdoSiteInfo.isOpen() || AdoSiteInfo.isEmpty())
        return BatchRunEnd::NothingToCheck;

    // Opened before anything changes: when it fails, its error is all that happens.
    auto reader = std::make_unique<TQQWry>(m_settings.dataFile.string());
    // Read before anything changes too (moving to the first record may store or drop a pending
    // record, as the run's first move always did).
    const std::optional<RunRecord>& resume = m_settings.resume;
    // A run with several queries in flight may have stored sites beyond its last site before
    // which every site was done: a continued run passes them over.
    // A run killed or stopped before its first site was done noted none: every site it stored is
    // beyond (no mark at all).
    std::optional<ContinueAfter> after;
    if (resume) {
        after.emplace();
        after->lastSiteId = resume->lastSiteId.value_or(0);
        try {
            after->storedBeyond = SiteHistory::StoredSince(
                *m_database, resume->lastSiteId, RunLog::ChainStartOf(*m_database, *resume));
        } catch (const Error&) {
            // Without the history every site after the last one is asked again.
        }
    }
    const SitesToCheck toCheck = sitesOf(AdoSiteInfo, after);
    const std::vector<SiteToCheck>& sites = toCheck.sites;
    if (sites.empty()) {
        if (resume) {
            // Every site after the last one was stored by the run continued: it is complete now,
            // and no later start offers to continue it again.
            try {
                const std::int64_t id =
                    RunLog::Begin(*m_database, now(), resume->id, resume->lastSiteId);
                RunLog::End(*m_database, id, RunEnding::Completed, now());
            } catch (const Error&) {
            }
        }
        return BatchRunEnd::NothingToCheck;
    }
    // A continued run counts in the whole list: the sites before it are done.
    const int total = toCheck.done + static_cast<int>(sites.size());

    // Cleared before the run counts as running: a stop asked for from then on (a signal handler's
    // included) is kept.
    m_stopRequested = false;
    m_lastFailure.note({});
    m_running = true;
    // The newer tables before any transaction of the run: an upgrade needs one of its own. A file
    // that cannot gain them now (another program's lock, a read-only file) is checked all the
    // same, without history and run record.
    std::string withoutHistory;
    try {
        m_database->ensureUpgradedSchema();
    } catch (const Error& error) {
        withoutHistory =
            std::string("无法升级网站数据库（") + error.what() + "），本次检查不记录检查历史";
    }
    // The run's record; a database that cannot hold it (read-only, say) still gets the check.
    // Its live lock is held until the record says how the run ended.
    RunLiveLock liveLock;
    m_runId = 0;
    try {
        m_runId =
            RunLog::Begin(*m_database, now(), resume ? std::optional(resume->id) : std::nullopt,
                          resume ? resume->lastSiteId : std::nullopt, &liveLock);
    } catch (const Error&) {
    }
    auto closingPart = [&](BatchRunEnd end) {
        reader.reset();
        if (m_runId != 0) {
            try {
                RunLog::End(*m_database, m_runId,
                            end == BatchRunEnd::Completed ? RunEnding::Completed
                            : end == BatchRunEnd::GivenUp ? RunEnding::GivenUp
                                                          : RunEnding::Stopped,
                            now());
            } catch (const Error&) {
            }
        }
        liveLock.release();
        m_running = false;
        m_stopRequested = false;
        call(m_callbacks.ended, end);
    };
    BatchRunEnd end = BatchRunEnd::Completed;

    try {
        call(m_callbacks.started, total);
        if (toCheck.done > 0)
            call(m_callbacks.progressed, toCheck.done);
        if (!withoutHistory.empty())
            call(m_callbacks.warned, withoutHistory);
        // The caller's events, and the results in hand stored on time, whatever the check in
        // flight is waiting for.
        ResultWriter* writing = nullptr;
        EventPacer events([&] {
            call(m_callbacks.letEventsThrough);
            if (writing)
                writing->flushWhenDue();
        });
        events.letThrough();

        FilingCheck check;
        check.reader = reader.get();
        check.registryHost = m_settings.registryHost;
        check.proxy = m_settings.proxy;
        check.readTimeout = m_settings.readTimeout;
        check.events = &events;
        // Without events of the caller's the look-up has nothing to wait for beside it.
        check.lookUpBeside = static_cast<bool>(m_callbacks.letEventsThrough);
        check.stop = &m_stopRequested;

        int position = toCheck.done;
        ResultWriter writer(*m_database, [&](const SiteReport& report) {
            // The list shows a stored result at once, in that row alone.
            if (report.outcome == FilingOutcome::Filed ||
                report.outcome == FilingOutcome::NotFiled ||
                report.outcome == FilingOutcome::NoDomain) {
                try {
                    AdoSiteInfo.refreshRecord(idOf(report.siteId));
                } catch (const Error&) {
                    // Shown at the reload after the run.
                }
            }
            call(m_callbacks.siteChecked, report);
            call(m_callbacks.progressed, ++position);
        });
        writer.setRunId(m_runId);
        writing = &writer;

        // Beside the run when the caller says how: the check's waits then block only that.
        FilingCheck beside = check;
        beside.events = nullptr;
        const auto checkSite = [&](const SiteAddress& address) {
            if (!m_callbacks.runBeside)
                return CheckSiteFiling(check, address);
            SiteCheckResult result;
            if (!writer.holdsResults()) {
                m_callbacks.runBeside([&] { result = CheckSiteFiling(beside, address); });
                return result;
            }
            // Results are in hand: the check goes on by itself while the caller's loop comes back
            // between stretches of its wait, to store them when they are due.
            auto checking = std::async(std::launch::async,
                                       [&beside, &address] { return CheckSiteFiling(beside, address); });
            for (;;) {
                bool ready = false;
                if (!writer.holdsResults()) {
                    m_callbacks.runBeside([&] { checking.wait(); });
                    break;
                }
                const Clock::time_point due = Clock::now() + writer.untilDue();
                m_callbacks.runBeside([&] {
                    ready = checking.wait_until(due) == std::future_status::ready;
                });
                if (ready)
                    break;
                writer.flushWhenDue();
            }
            return checking.get();
        };
        const auto sleepFor = [&](Clock::duration step) {
            if (m_callbacks.runBeside)
                m_callbacks.runBeside([step] { std::this_thread::sleep_for(step); });
            else
                std::this_thread::sleep_for(step);
        };

        // Waits until the given time, events let through, ending early on a stop.
        auto waitUntil = [&](Clock::time_point until, bool countDown, int failures) {
            int shown = -1;
            while (!m_stopRequested) {
                const auto now = Clock::now();
                if (now >= until)
                    break;
                if (countDown) {
                    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
                    if (static_cast<int>(left.count()) != shown) {
                        shown = static_cast<int>(left.count());
                        call(m_callbacks.backingOff, shown, failures);
                    }
                }
                events.letThroughWhenDue();
                const Clock::duration step = std::min<Clock::duration>(
                    {until - Clock::now(), events.untilDue(), std::chrono::milliseconds(50)});
                if (step > Clock::duration::zero())
                    sleepFor(step);
            }
            if (countDown)
                call(m_callbacks.backingOff, 0, failures);
        };

        std::unique_ptr<ParallelQueries> parallel;
        if (m_settings.parallel > 1) {
            parallel =
                std::make_unique<ParallelQueries>(sites, m_settings, m_callbacks, beside, events,
                                                  writer, m_stopRequested, total, position,
                                                  m_lastFailure);
            writer.setStoredMark(
                [&parallel](const std::string&) { return parallel->storedMark(); });
            end = parallel->run();
        }

        const RegistryBackoff& backoff = m_settings.backoff;
        int failures = 0;                 // queries failed in a row
        Clock::time_point failingSince{}; // when the first of them began
        const auto givenUp = [&] {
            return failures > 0 && m_settings.giveUpAfter > Clock::duration::zero() &&
                   Clock::now() - failingSince >= m_settings.giveUpAfter;
        };
        Clock::time_point lastQueryEnd{};
        // The cap of queries a minute, second looks included: the least time from one query's
        // start to the next.
        const Clock::duration startInterval =
            m_settings.ratePerMin > 0
                ? Clock::duration(std::chrono::minutes(1)) / m_settings.ratePerMin
                : Clock::duration::zero();
        Clock::time_point lastQueryStart{};
        bool first = true;
        int number = toCheck.done; // of the site in hand
        for (const SiteToCheck& site : sites) {
            if (parallel)
                break;
            if (m_stopRequested) {
                end = BatchRunEnd::Stopped;
                break;
            }
            const bool asks = site.address.hasDomain();
            if (asks && givenUp()) {
                end = BatchRunEnd::GivenUp;
                break;
            }
            // The pause and the back-off stand between registry queries: a site that is not
            // asked waits for neither.
            if (!first && asks) {
                Clock::duration pause = m_settings.delay;
                const bool backingOff =
                    backoff.failuresBefore > 0 && failures >= backoff.failuresBefore;
                if (backingOff) {
                    const int doublings = std::min(failures - backoff.failuresBefore, 20);
                    const auto wait = std::min<Clock::duration>(
                        backoff.first * (std::int64_t{1} << doublings), backoff.longest);
                    pause = std::max<Clock::duration>(pause, wait);
                }
                const Clock::time_point ready =
                    std::max(lastQueryEnd + pause, lastQueryStart + startInterval);
                if (ready > Clock::now()) {
                    // What is in hand goes to the file before the run sits still; no wait goes
                    // past the moment the run gives up.
                    writer.flush();
                    Clock::time_point until = ready;
                    if (failures > 0 && m_settings.giveUpAfter > Clock::duration::zero())
                        until = std::min(until, failingSince + m_settings.giveUpAfter);
                    waitUntil(until, backingOff, failures);
                    if (m_stopRequested) {
                        end = BatchRunEnd::Stopped;
                        break;
                    }
                    if (givenUp()) {
                        end = BatchRunEnd::GivenUp;
                        break;
                    }
                }
            }
            first = first && !asks;
            ++number;
            call(m_callbacks.checking, number, total,
                 asks ? site.address.queryDomain : site.written);
            const Clock::time_point began = Clock::now();
            if (asks)
                lastQueryStart = began;
            SiteCheckResult result = checkSite(site.address);
            if (result.stopped) {
                // Not checked: nothing is recorded, and a continued run asks it again.
                end = BatchRunEnd::Stopped;
                break;
            }
            if (result.outcome == FilingOutcome::NotFiled &&
                (site.isRegister == "已备案" || site.isRegister == "审核中")) {
                // A filing seldom vanishes; a registry that stumbles often drops the row. Asked
                // once more before the site is recorded as not filed.
                writer.flush();
                const Clock::duration pause =
                    std::max<Clock::duration>(m_settings.secondLookPause, m_settings.delay);
                waitUntil(std::max(Clock::now() + pause, lastQueryStart + startInterval), false,
                          failures);
                if (m_stopRequested) {
                    // Unconfirmed: nothing is recorded; a continued run asks again.
                    SiteCheckResult unconfirmed;
                    unconfirmed.domain = result.domain;
                    unconfirmed.failure = "stopped before the second query";
                    result = std::move(unconfirmed);
                } else {
                    lastQueryStart = Clock::now();
                    result = checkSite(site.address);
                }
            }
            const Clock::time_point done = Clock::now();
            if (asks) {
                lastQueryEnd = done;
                if (result.outcome != FilingOutcome::QueryFailed) {
                    failures = 0;
                } else {
                    m_lastFailure.note(result.failure);
                    if (failures++ == 0)
                        failingSince = began;
                }
            }
            writer.add(site.siteId, site.written, std::move(result), done - began);
            if (m_stopRequested)
                writer.flush(); // the site in hand is stored before the run stops
            events.letThrough();
        }
        writer.flush();
    } catch (...) {
        closingPart(BatchRunEnd::Failed);
        throw;
    }
    closingPart(end);
    AdoSiteInfo.RefreshSiteList();
    return end;
}

void BatchRun::requestStop() noexcept {
    if (m_running)
        m_stopRequested = true;
}

} // namespace ardentia
