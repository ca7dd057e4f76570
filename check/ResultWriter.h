#pragma once
// Writes the results of a batch run to the site database in short transactions, and reports each
// site once its fate is known: committed, refused by the database, or not answered at all.
// Results are grouped while they come in quickly (a commit every fifth of a second rather than
// one a site: a commit waits for the disk); a transaction is begun only when its results are in
// hand, so no lock is held while a site is being checked. No result is held longer than
// kMostHeld: the run calls flushWhenDue while it waits, whatever the queries in flight do, so
// that an answer is stored within a quarter of a second.

#include "check/BatchRun.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ardentia {

class SiteDatabase;

class ResultWriter {
public:
    using Report = std::function<void(const SiteReport&)>;
    using Clock = std::chrono::steady_clock;
    // The longest a result waits in the queue: with flushWhenDue called at least every
    // kLetEventsThroughInterval, every result is committed within a quarter of a second.
    static constexpr std::chrono::milliseconds kMostHeld{200};

    ResultWriter(SiteDatabase& database, Report report);
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // The run whose record notes the last site stored; 0: none.
    void setRunId(std::int64_t runId) { m_runId = runId; }
    // The site the run record notes when this one is stored (by default the site itself): a run
    // whose sites end out of order notes the last one before which every site is done.
    using StoredMark = std::function<std::int64_t(const std::string& siteId)>;
    void setStoredMark(StoredMark mark) { m_mark = std::move(mark); }

    // A check that took this long makes its group due at once: next to the registry's answer a
    // commit costs little, and the site shows as stored without waiting for others.
    static constexpr std::chrono::milliseconds kSlowCheck{100};

    // Queues a site's result; writes the queue when the group is due (its first result queued
    // kMostHeld ago, or a check that took kSlowCheck or more).
    void add(std::string siteId, std::string address, SiteCheckResult result,
             Clock::duration took = Clock::duration::zero());
    // Writes and reports everything queued.
    void flush();
    // Writes the queue when its first result has waited kMostHeld. Nothing while a write is under
    // way (a report callback that lets events through comes back here).
    void flushWhenDue();
    // How long until the queue is due; Clock::duration::max() while it is empty.
    Clock::duration untilDue() const;
    bool holdsResults() const { return !m_pending.empty(); }

private:
    struct Pending {
        std::string siteId;
        std::string address; // as the record holds it
        SiteCheckResult result;
        FilingOutcome outcome = FilingOutcome::QueryFailed;
        std::string failure;
        bool written = false; // written in the open transaction, not yet committed
        bool changed = false;
        std::optional<FilingKey> before;
    };
    void write();
    void noteStored(const std::string& siteId);
    void refuse(std::size_t from, std::size_t to, const std::string& reason);

    SiteDatabase& m_database;
    Report m_report;
    std::vector<Pending> m_pending;
    Clock::time_point m_firstQueued; // when the first result of the queue came
    bool m_flushing = false;
    std::int64_t m_runId = 0;
    StoredMark m_mark;
};

} // namespace ardentia
