/*
 * Keeps the record of batch runs in the checkrun table and judges whether a run still noted as
 * running is alive. Begin inserts the record inside a WriteGroup. When asked, it also takes an
 * open file description write lock on one byte of the file beside the database and marks the
 * record's live_lock. Last reads the newest record and reports a running one as CutOff once its
 * lock is free, or, for a record without live_lock, once its host and process id show it gone.
 * Unfinished builds on Last, and ChainStartOf follows resumed_from links back to the first run.
 * Cached statements are reset after each use, also when stepping throws.
 */
#include "store/RunLog.h"

#include "store/SiteDatabase.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace ardentia {

namespace {

// Returns empty text when the name cannot be read. The zero-filled buffer and the size passed one
// short keep a terminating NUL even when the name is cut.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Whether the process that noted a run is still alive; a run of another machine is given the
// benefit of the doubt.
bool StillRunning(const std::optional<std::string_view>& host, std::int64_t pid) {
    // A record without a host, or from another machine, cannot be checked here and counts as
    // running.
    if (!host || *host != HostName())
        return true;
    // A process id of zero or below would make kill address a process group, not one process, so
    // such a record counts as gone.
    if (pid <= 0)
        return false;
    if (pid == ::getpid())
        return true;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string LockFileOf(SiteDatabase& database) {
    return database.file().string() + std::string(kRunLockSuffix);
}

// Each run locks only the byte at its own id (run 42: offset 42, length 1), so the locks of
// different runs never conflict.
struct flock ByteOf(std::int64_t runId, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(runId);
    range.l_len = 1;
    return range;
}

// Whether some program holds the live lock of the run.
bool LiveLockHeld(SiteDatabase& database, std::int64_t runId) {
    const int fd = ::open(LockFileOf(database).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // made by the run that locked it: gone, it holds nothing
    struct flock range = ByteOf(runId, F_WRLCK);
    // F_OFD_GETLK turns the request into F_UNLCK when no other open file description holds a
    // conflicting lock. Any other type means the run's program still holds it.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

sqlite::Connection& Ready(SiteDatabase& database) {
    // Creates the run table when it is missing and throws when it cannot.
    database.ensureUpgradedSchema();
    return database.connection();
}

// A NULL column gives nullopt rather than a number.
std::optional<std::int64_t> OptionalInt(const sqlite::Statement& row, int column) {
    if (!row.columnText(column))
        return std::nullopt;
    return row.columnInt64(column);
}

void Run(sqlite::Connection& connection, std::string_view sql,
         std::initializer_list<SqlValue> values) {
    connection.run(sql, values);
}

} // namespace

// The names must match the strings Last parses back. The trailing return covers only a value
// outside the enumerators.
std::string_view RunEndingName(RunEnding ending) {
    switch (ending) {
    case RunEnding::Running:
        return "running";
    case RunEnding::Completed:
        return "completed";
    case RunEnding::Stopped:
        return "stopped";
    case RunEnding::CutOff:
        return "cut_off";
    case RunEnding::GivenUp:
        return "given_up";
    }
    return "running";
}

// Lets Begin hand the locked descriptor to the lock without a public setter.
struct RunLiveLockAccess {
    static void set(RunLiveLock& lock, int fd) { lock.m_fd = fd; }
};

RunLiveLock::~RunLiveLock() {
    release();
}

// Closing the descriptor lets the lock go. The -1 makes a second release, or the destructor after
// one, do nothing.
void RunLiveLock::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace RunLog {

std::int64_t Begin(SiteDatabase& database, const std::string& startedAt,
                   std::optional<std::int64_t> resumedFrom, std::optional<std::int64_t> lastSiteId,
                   RunLiveLock* lock) {
    sqlite::Connection& connection = Ready(database);
    // The record and its lock together: no one reads the record before the lock is held.
    WriteGroup group(database);
    // history_from takes the greater of the largest sitehistory id and the table's AUTOINCREMENT
    // sequence, each 0 when absent. For example, a newest id of 120 with a sequence of 130 gives
    // 130.
    Run(connection,
        "insert into checkrun (started_at, ending, last_site_id, resumed_from, host, pid, "
        "history_from) values (?, 'running', ?, ?, ?, ?, "
        "max((select coalesce(max(id), 0) from sitehistory), coalesce((select seq from "
        "sqlite_sequence where name = 'sitehistory'), 0)))",
        {startedAt, lastSiteId ? SqlValue(*lastSiteId) : SqlValue(),
         resumedFrom ? SqlValue(*resumedFrom) : SqlValue(), HostName(),
         static_cast<std::int64_t>(::getpid())});
    const std::int64_t id = connection.lastInsertRowid();
    database.checkGroupAfterStatement();
    if (lock) {
        // Any lock the caller's object still held from an earlier run is let go first.
        lock->release();
        // F_OFD_SETLK does not wait: it fails at once when another description holds the byte, and
        // the run is then left without a lock.
        const int fd = ::open(LockFileOf(database).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock range = ByteOf(id, F_WRLCK);
        if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0) {
            RunLiveLockAccess::set(*lock, fd);
            // Last judges a record by its lock only when this column is set, and otherwise by host
            // and process id.
            Run(connection, "update checkrun set live_lock = 1 where id = ?", {id});
            database.checkGroupAfterStatement();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    group.commit();
    return id;
}

// Uses the connection directly rather than Ready, so it makes no upgrade attempt inside the
// caller's transaction. It throws when not connected.
void NoteStored(SiteDatabase& database, std::int64_t runId, std::int64_t siteId) {
    Run(database.connection(), "update checkrun set last_site_id = ? where id = ?",
        {siteId, runId});
}

void End(SiteDatabase& database, std::int64_t runId, RunEnding ending, const std::string& endedAt) {
    Run(Ready(database), "update checkrun set ending = ?, ended_at = ? where id = ?",
        {std::string(RunEndingName(ending)), endedAt, runId});
    database.checkGroupAfterStatement();
}

// Each record found overwrites both values, so the result comes from the earliest record
// reachable. For example, run 7 resumed from 5, which resumed from 3, yields run 3's start. A
// missing record ends the walk with what was found so far.
ChainStart ChainStartOf(SiteDatabase& database, const RunRecord& run) {
    std::string startedAt = run.startedAt;
    std::optional<std::int64_t> historyFrom = run.historyFrom;
    std::optional<std::int64_t> earlier = run.resumedFrom;
    sqlite::Connection& connection = database.connection();
    // A chain is short; the bound only guards against a record that names itself.
    for (int step = 0; earlier && step < 10000; ++step) {
        auto& row = connection.cached(
            "select started_at, resumed_from, history_from from checkrun where id = ?");
        row.reset();
        row.bindInt64(1, *earlier);
        bool found = false;
        try {
            if (row.step()) {
                found = true;
                // A NULL started_at keeps the later run's value.
                startedAt = std::string(row.columnText(0).value_or(startedAt));
                earlier = OptionalInt(row, 1);
                // Replaced even when NULL, so an earliest record of an earlier version gives none.
                historyFrom = OptionalInt(row, 2);
            }
        } catch (const Error&) {
            row.reset();
            throw;
        }
        row.reset();
        if (!found)
            break;
    }
    return {std::move(startedAt), historyFrom};
}

std::optional<RunRecord> Last(SiteDatabase& database) {
    sqlite::Connection& connection = database.connection();
    // A file without the newer tables has no runs. Last only looks and never tries to create them.
    if (!HasUpgradedSchema(connection))
        return std::nullopt;
    auto& row = connection.cached(
        "select id, started_at, ended_at, ending, last_site_id, "
        "resumed_from, host, pid, live_lock, history_from from checkrun order by id "
        "desc limit 1");
    row.reset();
    std::optional<RunRecord> record;
    try {
        if (row.step()) {
            RunRecord run;
            run.id = row.columnInt64(0);
            run.startedAt = std::string(row.columnText(1).value_or(""));
            if (const auto ended = row.columnText(2))
                run.endedAt = std::string(*ended);
            // A NULL or unknown ending is read as Running and then goes through the liveness
            // check.
            const std::string_view ending = row.columnText(3).value_or("running");
            run.ending = ending == "completed"  ? RunEnding::Completed
                         : ending == "stopped"  ? RunEnding::Stopped
                         : ending == "cut_off"  ? RunEnding::CutOff
                         : ending == "given_up" ? RunEnding::GivenUp
                                                : RunEnding::Running;
            run.lastSiteId = OptionalInt(row, 4);
            run.resumedFrom = OptionalInt(row, 5);
            run.historyFrom = OptionalInt(row, 9);
            if (run.ending == RunEnding::Running) {
                const bool live = row.columnText(8)
                                      ? LiveLockHeld(database, run.id)
                                      : StillRunning(row.columnText(6), row.columnInt64(7));
                // Only the returned copy changes; the stored row still says running.
                if (!live)
                    run.ending = RunEnding::CutOff;
            }
            record = std::move(run);
        }
    } catch (const Error&) {
        row.reset();
        throw;
    }
    row.reset();
    return record;
}

// A completed run, or one still alive, gives nullopt.
std::optional<RunRecord> Unfinished(SiteDatabase& database) {
    std::optional<RunRecord> last = Last(database);
    if (last && (last->ending == RunEnding::Stopped || last->ending == RunEnding::CutOff ||
                 last->ending == RunEnding::GivenUp))
        return last;
    return std::nullopt;
}

} // namespace RunLog

} // namespace ardentia
