#pragma once
// The batch check run: every site of the open list, one after the other, queried against the
// filing registry, its answer written to its record. The run knows no window: it reports
// progress and each site's outcome through callbacks and lets the caller's events through while
// it waits, so that a desktop window stays responsive and a command-line program can print.
//
// The site database is shared with other programs: checking a site (the request, the name
// resolution, the waits) holds no lock on it. Answers are written afterwards in short
// transactions, grouped while sites come in quickly, and a site is reported only once its
// result is committed (or known to be refused).

#include "check/BatchRunSite.h"
#include "check/FilingCheck.h"
#include "store/RunLog.h"
#include "store/SiteHistory.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

class SiteDatabase;
class SiteDataset;

inline constexpr std::string_view kLocationDataFileName = "QQWry.Dat";
// The notice a window shows after a run that went through to the end of the list.
inline constexpr std::string_view kBatchRunDoneNotice = "批量检查网站备案情况完成！";
// The notice after a run stopped on request.
inline constexpr std::string_view kBatchRunStoppedNotice = "批量检查已停止。";
// The notice after a run given up while the registry stayed unreachable.
inline constexpr std::string_view kBatchRunGivenUpNotice = "注册查询持续失败，批量检查已中止。";

// How the run waits after registry queries that failed one after another: from the
// failuresBefore-th failure in a row on, first before the next query, doubling with every further
// failure up to longest; the first answer ends it.
struct RegistryBackoff {
    int failuresBefore = 5;
    std::chrono::milliseconds first{30000};
    std::chrono::milliseconds longest{300000};
};

struct BatchRunSettings {
    std::string registryHost;       // "host" or "host:port" of the registry's query page
    std::filesystem::path dataFile; // the IP location data file, QQWry.Dat beside the executable
    // With one query at a time: the pause between two registry queries, from the end of one to
    // the start of the next. With more: the least gap between two query starts.
    std::chrono::milliseconds delay{0};
    // The most registry queries in flight at once (1 to 8).
    int parallel = 1;
    // The most registry queries started in any 60 s, second looks included; 0: no cap.
    int ratePerMin = 0;
    // How the queries reach the registry: empty, directly; "env", the environment's proxy;
    // otherwise a proxy address.
    std::string proxy{};
    // The longest wait for data from the registry in one query (query_timeout_s).
    std::chrono::milliseconds readTimeout{3000};
    // For the caller, once the run has ended: the history's retention (ExpireHistoryAfterRun);
    // 0 keeps it for ever.
    int historyKeepDays = 0;
    RegistryBackoff backoff{};
    // When registry queries have failed one after another for this long, the run ends, given up
    // (it can be continued as a stopped one can). Zero: never.
    std::chrono::milliseconds giveUpAfter{std::chrono::minutes(15)};
    // A site stored as filed or under review whose answer holds no result row is asked once more
    // after this pause (or the delay, when longer) before it is recorded as not filed.
    std::chrono::milliseconds secondLookPause{2000};
    // Continue this unfinished run: only the sites after its last stored one (the whole list when
    // none come after it).
    std::optional<RunRecord> resume{};
};

enum class BatchRunEnd {
    NothingToCheck, // the list is closed or empty: nothing happened
    Completed,      // every site was checked and the list reloaded
    Stopped,        // stopped on request after a site; the list reloaded
    GivenUp,        // queries failed one after another for giveUpAfter; the list reloaded
    AlreadyRunning, // called while a run of this object was going on: nothing happened
    Failed,         // (to the ended callback only) the run is ending with an error
};

// One site's outcome, texts in UTF-8.
struct SiteReport {
    std::string siteId;
    std::string address; // the site's address as its record holds it
    std::string domain;  // the query domain; empty for NoDomain
    FilingOutcome outcome = FilingOutcome::QueryFailed;
    std::string isRegister; // as written; empty when nothing was written
    // NotStored: the database's reason; QueryFailed: why the request failed; NoDomain: why the
    // address has no query domain.
    std::string failure;
    SiteCheckResult result; // everything the check found (with NotStored: what was refused)
    // Stored results: whether is_register, licence_no or sponsor changed, and the previous
    // result (nullopt for a site never checked before).
    bool changed = false;
    std::optional<FilingKey> before;
};

// Every callback may be empty. None of them may start another run of the same object.
struct BatchRunCallbacks {
    // The run has begun (the data file is open, the sites to check taken from the list): disable
    // the start command, show progress from 0 to maximum (the sites of the list) at 0; a
    // continued run then tells at once, by progressed, the sites before it as done.
    std::function<void(int maximum)> started;
    // A site's check begins: its number (from 1) in the list, of all its sites, and its query
    // domain (the address as written, for a site without one).
    std::function<void(int number, int maximum, const std::string& domain)> checking;
    // After each site is reported; position counts the sites done (for a continued run, those
    // before it included).
    std::function<void(int position)> progressed;
    // A site's result is committed (or refused by the database, or its query failed). A site
    // without a query domain is not asked: it comes as NoDomain once its address and location
    // are stored.
    std::function<void(const SiteReport&)> siteChecked;
    // Called at least every 50 ms while a site's check waits (its request, its name
    // resolution, the pause between queries), once before the first site and once after each
    // site.
    LetEventsThrough letEventsThrough;
    // The run waits after queries that failed one after another: the seconds left before the
    // next query, told when the wait begins and as they count down; 0 when the wait is over.
    // BatchRun::lastQueryFailure() says why the latest of them failed.
    std::function<void(int seconds, int failures)> backingOff;
    // Runs work (one site's check, or a stretch of the pause between queries: blocking, touching
    // neither the list nor the database) and returns when it is done, e.g. on another thread
    // while the caller's event loop goes on. The run then lets events through only between
    // sites and between stretches of a pause. Empty: the work is done in the run's thread, with
    // letEventsThrough called while it waits.
    std::function<void(const std::function<void()>& work)> runBeside;
    // Something the run goes on without, said once (the history, when the site database cannot
    // gain its table before the run): the text for the user.
    std::function<void(const std::string& message)> warned;
    // The run is ending, on every path once the data file is open, with Completed (the whole
    // list went through), Stopped (stopped on request after a site), GivenUp (the registry kept
    // failing) or Failed: enable the start command; unless Failed, also hide the progress and
    // show the notice. The list is reloaded
    // after this unless Failed.
    std::function<void(BatchRunEnd end)> ended;
};

class BatchRun {
public:
    BatchRun(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, BatchRunSettings settings,
             BatchRunCallbacks callbacks);

    // Checks every site of the list from its first record on, in the list's order as it stands
    // when the run begins (the list may be reloaded during the run without disturbing it).
    // Throws Error, before anything has changed, when the data file cannot be opened (the
    // reader's message names the file) or the list cannot be read. A site whose query fails is
    // passed over; one whose answer the database refuses is reported as NotStored; one whose
    // address has no query domain is not asked (NoDomain).
    BatchRunEnd run();
    bool isRunning() const { return m_running.load(); }
    const BatchRunSettings& settings() const { return m_settings; }
    // For the next run; nothing while a run goes on.
    void setSettings(BatchRunSettings settings);

    // The run's record in the site database; 0 when none could be noted.
    std::int64_t runId() const { return m_runId; }

    // Asks a running run to stop. With one query at a time, the registry query in flight ends at
    // once and its site is not checked (a continued run asks it again); an answer already in hand
    // is stored. With several in flight, nothing new starts and the queries in flight finish and
    // have their results stored (a second look not yet begun is left to a continued run). The run
    // returns Stopped. Nothing when no run is going on. Safe to call from any callback, from
    // any thread and from a signal handler (it only sets lock-free atomics).
    void requestStop() noexcept;
    bool stopRequested() const { return m_stopRequested; }

    // Why the latest registry query of the run (or of the last run) failed; empty while none
    // did. For the back-off's count-down.
    std::string lastQueryFailure() const { return m_lastFailure.get(); }

private:
    SiteDatabase* m_database;
    SiteDataset* m_sites;
    BatchRunSettings m_settings;
    BatchRunCallbacks m_callbacks;
    std::atomic<bool> m_running{false};
    // Set from the caller's thread, read by a query in flight on another (runBeside).
    std::atomic<bool> m_stopRequested{false};
    std::int64_t m_runId = 0;
    batchrun::LastFailure m_lastFailure;
};

} // namespace ardentia
