#pragma once
// The batch check run: every site of the open list, one after the other, queried against the
// filing registry, its answer written to its record. The run knows no window: it reports
// progress and each site's outcome through callbacks and lets the caller's events through while
// it waits, so that a desktop window stays responsive and a command-line program can print.

#include "check/FilingCheck.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ardentia {

class SiteDatabase;
class SiteDataset;

inline constexpr std::string_view kLocationDataFileName = "QQWry.Dat";
// The notice a window shows after a run that went through to the end of the list.
inline constexpr std::string_view kBatchRunDoneNotice = "批量检查网站备案情况完成！";

struct BatchRunSettings {
    std::string registryHost;       // "host" or "host:port" of the registry's query page
    std::filesystem::path dataFile; // the IP location data file, QQWry.Dat beside the executable
};

// One site's outcome, texts in UTF-8.
struct SiteReport {
    std::string siteId;
    std::string domain; // the query domain
    FilingOutcome outcome = FilingOutcome::QueryFailed;
    std::string isRegister; // as written; empty when nothing was written
};

// Every callback may be empty. None of them may move, reopen or change the list.
struct BatchRunCallbacks {
    // The run has begun (the data file is open, the list at its first record): disable the
    // start command, show progress from 0 to maximum at 0.
    std::function<void(int maximum)> started;
    // After each site; position counts the sites done.
    std::function<void(int position)> progressed;
    std::function<void(const SiteReport&)> siteChecked;
    // Called at least every 50 ms while a site's check waits (its request, its name
    // resolution), once before the first site and once after each site.
    LetEventsThrough letEventsThrough;
    // The run is ending, on every path once the data file is open: enable the start command; when
    // completed (the whole list went through), also hide the progress and show the notice. The
    // list is reloaded after this when completed.
    std::function<void(bool completed)> ended;
};

enum class BatchRunEnd {
    NothingToCheck, // the list is closed or empty: nothing happened
    Completed,      // every site was checked and the list reloaded
    AlreadyRunning, // called while a run of this object was going on: nothing happened
};

class BatchRun {
public:
    BatchRun(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, BatchRunSettings settings,
             BatchRunCallbacks callbacks);

    // Checks every site of the list from its first record on. Throws Error, before anything has
    // changed, when the data file cannot be opened (the reader's message names the file). A
    // failure to read or move through the list stops the run and is thrown after the closing
    // part (ended(false)); the list is then not reloaded. A site whose query or update fails is
    // passed over in silence.
    BatchRunEnd run();
    bool isRunning() const { return m_running; }

private:
    SiteDatabase* m_database;
    SiteDataset* m_sites;
    BatchRunSettings m_settings;
    BatchRunCallbacks m_callbacks;
    bool m_running = false;
};

} // namespace ardentia
