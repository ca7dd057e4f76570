#include "check/ResultWriter.h"

#include "check/FilingUpdate.h"
#include "store/RunLog.h"
#include "store/SiteDatabase.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>
#include <charconv>

namespace ardentia {

namespace {

// Listens for the database rolling a group back on its own for as long as it lives.
class GroupLostFlag {
public:
    explicit GroupLostFlag(SiteDatabase& database) : m_database(database) {
        m_key = database.addGroupLostListener([this] { lost = true; });
    }
    ~GroupLostFlag() { m_database.removeGroupLostListener(m_key); }
    GroupLostFlag(const GroupLostFlag&) = delete;
    GroupLostFlag& operator=(const GroupLostFlag&) = delete;
    bool lost = false;

private:
    SiteDatabase& m_database;
    int m_key = 0;
};

} // namespace

ResultWriter::ResultWriter(SiteDatabase& database, Report report)
    : m_database(database), m_report(std::move(report)) {}

void ResultWriter::add(std::string siteId, std::string address, SiteCheckResult result,
                       Clock::duration took) {
    Pending pending;
    pending.siteId = std::move(siteId);
    pending.address = std::move(address);
    pending.outcome = result.outcome;
    pending.failure = result.failure;
    pending.result = std::move(result);
    if (m_pending.empty())
        m_firstQueued = Clock::now();
    m_pending.push_back(std::move(pending));
    if (took >= kSlowCheck || Clock::now() - m_firstQueued >= kMostHeld)
        flush();
}

ResultWriter::Clock::duration ResultWriter::untilDue() const {
    if (m_pending.empty())
        return Clock::duration::max();
    return std::max(Clock::duration::zero(), m_firstQueued + kMostHeld - Clock::now());
}

void ResultWriter::flushWhenDue() {
    if (!m_flushing && !m_pending.empty() && Clock::now() - m_firstQueued >= kMostHeld)
        flush();
}

void ResultWriter::flush() {
    if (m_flushing)
        return;
    if (!m_pending.empty()) {
        struct Flushing {
            bool& flag;
            explicit Flushing(bool& f) : flag(f) { flag = true; }
            ~Flushing() { flag = false; }
        } flushing(m_flushing);
        write();
        std::vector<Pending> done;
        done.swap(m_pending);
        for (const Pending& site : done) {
            SiteReport report;
            report.siteId = site.siteId;
            report.address = site.address;
            report.domain = site.result.domain;
            report.outcome = site.outcome;
            if (site.outcome == FilingOutcome::Filed || site.outcome == FilingOutcome::NotFiled)
                report.isRegister = site.result.isRegister();
            report.failure = site.failure;
            report.result = site.result;
            if (site.outcome == FilingOutcome::Filed || site.outcome == FilingOutcome::NotFiled) {
                report.changed = site.changed;
                report.before = site.before;
            }
            if (m_report)
                m_report(report);
        }
    }
}

void ResultWriter::refuse(std::size_t from, std::size_t to, const std::string& reason) {
    for (std::size_t i = from; i < to && i < m_pending.size(); ++i) {
        Pending& site = m_pending[i];
        if (!site.result.toStore() || site.outcome == FilingOutcome::NotStored)
            continue;
        site.outcome = FilingOutcome::NotStored;
        site.failure = reason;
        site.written = false;
    }
}

void ResultWriter::noteStored(const std::string& siteId) {
    if (m_runId == 0)
        return;
    std::int64_t id = 0;
    if (m_mark)
        id = m_mark(siteId);
    else
        std::from_chars(siteId.data(), siteId.data() + siteId.size(), id);
    if (id == 0)
        return; // no site before which every site is done yet
    // In the results' own transaction: the run record never runs ahead of the file. Its failure
    // counts like the result's own: the site's writes are undone with it.
    try {
        RunLog::NoteStored(m_database, m_runId, id);
    } catch (...) {
        m_database.checkGroupAfterStatement();
        throw;
    }
    m_database.checkGroupAfterStatement();
}

void ResultWriter::write() {
    const std::size_t count = m_pending.size();
    std::size_t next = 0;
    while (next < count) {
        // Nothing to write for sites whose query failed: no transaction for them alone.
        while (next < count && !m_pending[next].result.toStore())
            ++next;
        if (next == count)
            return;
        const std::size_t begun = next;
        GroupLostFlag flag(m_database);
        try {
            WriteGroup group(m_database);
            for (; next < count; ++next) {
                Pending& site = m_pending[next];
                if (!site.result.toStore())
                    continue;
                try {
                    // One site's statements (its record, its history, the run record): all of them
                    // or none.
                    sqlite::Savepoint savepoint(m_database.connection(), "site_result");
                    const RecordedResult recorded =
                        RecordFilingResult(m_database, site.siteId, site.result);
                    noteStored(site.siteId);
                    savepoint.release();
                    m_database.checkGroupAfterStatement();
                    site.written = true;
                    site.changed = recorded.changed;
                    site.before = recorded.before;
                } catch (const Error& error) {
                    // A refused statement changes nothing itself; the group goes on.
                    site.outcome = FilingOutcome::NotStored;
                    site.failure = error.what();
                }
                if (flag.lost) {
                    // The database rolled the whole transaction back: the group's earlier
                    // writes are gone with it. The rest goes into a new group.
                    const std::string reason = site.outcome == FilingOutcome::NotStored
                                                   ? site.failure
                                                   : std::string("数据库撤销了写入");
                    refuse(begun, next + 1, reason);
                    ++next;
                    break;
                }
            }
            if (!flag.lost) {
                group.commit();
                for (std::size_t i = begun; i < next; ++i)
                    m_pending[i].written = false;
            }
        } catch (const Error& error) {
            // The transaction could not begin (a lock held past the busy time-out) or its commit
            // failed (a full disk): nothing of it reached the file.
            if (next == begun)
                next = count; // could not begin: the database is not writable now
            refuse(begun, next, error.what());
        }
    }
}

} // namespace ardentia
