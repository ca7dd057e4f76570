#include "cli/CheckCommand.h"

#include "check/HistoryRetention.h"
#include "check/BatchRun.h"
#include "check/RunNoticeBuilder.h"
#include "notify/NotifyAfterRun.h"
#include "store/RunLog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace ardentia::cli {

namespace {

// What the registry said of a site, as the summary counts it.
enum class Verdict { Filed, NotFiled, UnderReview, Other, Unchanged, NotStored, NoDomain };
constexpr int kVerdictCount = 7;

Verdict verdictOf(const SiteReport& report) {
    switch (report.outcome) {
    case FilingOutcome::QueryFailed:
        return Verdict::Unchanged;
    case FilingOutcome::NotStored:
        return Verdict::NotStored;
    case FilingOutcome::NoDomain:
        return Verdict::NoDomain;
    case FilingOutcome::NotFiled:
        return Verdict::NotFiled;
    case FilingOutcome::Filed:
        break;
    }
    // A result row: its status text decides, compared exactly as the grid does.
    if (report.isRegister == "已备案")
        return Verdict::Filed;
    if (report.isRegister == "未备案")
        return Verdict::NotFiled;
    if (report.isRegister == "审核中")
        return Verdict::UnderReview;
    return Verdict::Other;
}

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Filed:
        return "filed";
    case Verdict::NotFiled:
        return "not_filed";
    case Verdict::UnderReview:
        return "under_review";
    case Verdict::Other:
        return "other";
    case Verdict::Unchanged:
        return "unchanged";
    case Verdict::NotStored:
        return "not_stored";
    case Verdict::NoDomain:
        return "no_domain";
    }
    return "";
}

std::string dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A one-line bar on standard error, redrawn in place.
class ProgressBar {
public:
    void start(int maximum) {
        m_maximum = maximum;
        draw(0);
    }
    void draw(int position) {
        constexpr int kWidth = 30;
        const int filled = m_maximum > 0 ? position * kWidth / m_maximum : kWidth;
        std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '-').c_str(), position, m_maximum);
        std::fflush(stderr);
    }
    void clear() {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    int m_maximum = 0;
};

// The signal that asked the run to stop; 0 while none did.
volatile std::sig_atomic_t g_stopSignal = 0;
// The run the signals stop, while it runs.
std::atomic<BatchRun*> g_running{nullptr};
static_assert(std::atomic<BatchRun*>::is_always_lock_free);

// The run is told at once (requestStop only sets lock-free atomics): nothing polls for the
// signal, so the run's waits hand nothing to another thread.
extern "C" void onStopSignal(int signal) {
    g_stopSignal = signal;
    if (BatchRun* run = g_running.load())
        run->requestStop();
}

// SIGINT and SIGTERM stop the run at once (a query in flight dropped) while they are caught; each
// is caught once only (SA_RESETHAND), so that a second one ends the program at once.
class StopSignals {
public:
    StopSignals() {
        g_stopSignal = 0;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_int);
        sigaction(SIGTERM, &action, &m_term);
    }
    ~StopSignals() {
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_int = {};
    struct sigaction m_term = {};
};

// The reasons of the failed queries, counted: the lines for standard error, the most frequent
// first (the earlier first among equals), at most a given number of them.
class FailureReasons {
public:
    void add(const std::string& why) {
        const std::string reason = why.empty() ? std::string("no reason given") : why;
        const auto [at, added] = m_count.try_emplace(reason, 0);
        if (added)
            m_order.push_back(reason);
        ++at->second;
    }
    std::vector<std::string> lines(std::size_t most) const {
        std::vector<std::string> reasons = m_order;
        std::stable_sort(reasons.begin(), reasons.end(), [this](const auto& a, const auto& b) {
            return m_count.at(a) > m_count.at(b);
        });
        const auto queries = [](int n) {
            return std::to_string(n) + (n == 1 ? " query failed" : " queries failed");
        };
        std::vector<std::string> out;
        const std::size_t shown = reasons.size() <= most ? reasons.size() : most - 1;
        for (std::size_t i = 0; i < shown; ++i)
            out.push_back(queries(m_count.at(reasons[i])) + ": " + reasons[i]);
        if (shown < reasons.size()) {
            int rest = 0;
            for (std::size_t i = shown; i < reasons.size(); ++i)
                rest += m_count.at(reasons[i]);
            out.push_back(queries(rest) + " for " + std::to_string(reasons.size() - shown) +
                          " other reasons");
        }
        return out;
    }

private:
    std::map<std::string, int> m_count;
    std::vector<std::string> m_order; // as they first came
};

} // namespace

namespace {

// The alerts after the run, once its results are stored and its summary printed: a channel that
// fails is named on standard error and changes nothing else.
void notifyAfterRun(const GlobalOptions& options, const RunNotice& notice) {
    for (auto& r : NotifyAfterRun(options.settings.notify, notice))
        if (!r.ok)
            std::cerr << "korvane-cli: " << FailureLine(r) << '\n';
}

int checkRun(const GlobalOptions& options, const CheckOptions& checkOptions, std::ostream& out,
             RunNoticeBuilder& notice);

} // namespace

int CheckCommand(const GlobalOptions& options, const CheckOptions& checkOptions,
                 std::ostream& out) {
    RunNoticeBuilder notice;
    notice.begin();
    int status = 0;
    try {
        status = checkRun(options, checkOptions, out, notice);
    } catch (const std::exception& error) {
        // A run that could not start, or broke off, is an alert of its own (notify_on problems).
        out.flush();
        notice.failed(error.what());
        notifyAfterRun(options, notice.finish(BatchRunEnd::Failed, nullptr));
        throw;
    }
    return status;
}

namespace {

int checkRun(const GlobalOptions& options, const CheckOptions& checkOptions, std::ostream& out,
             RunNoticeBuilder& notice) {
    const bool json = checkOptions.json;
    OpenSites sites(options.db);
    int counts[kVerdictCount] = {};
    int changed = 0;
    const bool showProgress = ::isatty(STDERR_FILENO);
    ProgressBar bar;

    BatchRunCallbacks callbacks;
    // A signal that came before the run counted as running stops it at its start.
    callbacks.started = [&](int maximum) {
        if (g_stopSignal != 0)
            if (BatchRun* run = g_running.load())
                run->requestStop();
        if (showProgress)
            bar.start(maximum);
    };
    if (showProgress) {
        callbacks.progressed = [&](int position) { bar.draw(position); };
        callbacks.ended = [&](BatchRunEnd) { bar.clear(); };
    }
    FailureReasons reasons;
    callbacks.siteChecked = [&](const SiteReport& report) {
        notice.add(report);
        if (report.outcome == FilingOutcome::QueryFailed)
            reasons.add(report.failure);
        const Verdict verdict = verdictOf(report);
        ++counts[static_cast<int>(verdict)];
        if (report.changed)
            ++changed;
        if (verdict == Verdict::NotStored) {
            // The registry answered; the database refused the answer. Said once per site.
            if (showProgress)
                bar.clear();
            std::fprintf(stderr, "korvane-cli: site %s (%s): answer not stored: %s\n",
                         report.siteId.c_str(), report.domain.c_str(), report.failure.c_str());
            std::fflush(stderr);
        }
        if (!json)
            return;
        nlohmann::ordered_json line;
        std::int64_t id = 0;
        std::from_chars(report.siteId.data(), report.siteId.data() + report.siteId.size(), id);
        line["id"] = id;
        if (report.domain.empty())
            line["domain"] = nullptr;
        else
            line["domain"] = report.domain;
        line["outcome"] = verdictName(verdict);
        if (report.isRegister.empty())
            line["is_register"] = nullptr;
        else
            line["is_register"] = report.isRegister;
        if (verdict == Verdict::NoDomain || verdict == Verdict::Unchanged)
            line["error"] = report.failure;
        line["changed"] = report.changed;
        if (report.before) {
            const auto text = [](const OptionalText& value) {
                return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
            };
            line["before"] = {{"is_register", text(report.before->isRegister)},
                              {"licence_no", text(report.before->licenceNo)},
                              {"sponsor", text(report.before->sponsor)}};
        } else {
            line["before"] = nullptr;
        }
        // Each site once its result is committed, so that a reader of the pipe sees the run go
        // on and every site it was told of is stored.
        out << dump(line) << std::endl;
    };

    BatchRunSettings settings;
    settings.registryHost = options.registry;
    settings.dataFile = options.ipdb;
    settings.delay = checkOptions.delay;
    settings.parallel = checkOptions.parallel;
    settings.ratePerMin = checkOptions.ratePerMin;
    settings.proxy = checkOptions.proxy;
    settings.readTimeout = checkOptions.timeout;
    settings.giveUpAfter = std::chrono::minutes(options.settings.giveUpMinutes);
    if (checkOptions.resume)
        settings.resume = RunLog::Unfinished(sites.database());

    callbacks.warned = [&](const std::string& message) {
        if (showProgress)
            bar.clear();
        std::fprintf(stderr, "korvane-cli: warning: %s\n", message.c_str());
        std::fflush(stderr);
    };
    bool told = false; // the wait going on was told on standard error
    callbacks.backingOff = [&](int seconds, int failures) {
        if (seconds > 0)
            notice.backedOff(failures);
        if (seconds == 0) {
            told = false;
            return;
        }
        if (told)
            return;
        told = true;
        if (showProgress)
            bar.clear();
        const std::string last = g_running ? g_running.load()->lastQueryFailure() : std::string();
        std::fprintf(stderr,
                     "korvane-cli: %d registry queries failed in a row%s%s; next query in %d s\n",
                     failures, last.empty() ? "" : ", the last: ", last.c_str(), seconds);
        std::fflush(stderr);
    };

    std::optional<StopSignals> signals;
    signals.emplace();
    BatchRun run(sites.database(), sites.list(), settings, callbacks);
    g_running = &run;
    BatchRunEnd end = BatchRunEnd::Failed;
    try {
        end = run.run();
    } catch (...) {
        g_running = nullptr;
        throw;
    }
    g_running = nullptr;
    const bool stopped = end == BatchRunEnd::Stopped;
    const bool givenUp = end == BatchRunEnd::GivenUp;
    if (end != BatchRunEnd::NothingToCheck)
        if (const auto refused =
                ExpireHistoryAfterRun(sites.database(), options.settings.historyKeepDays))
            std::fprintf(stderr, "korvane-cli: warning: old history was not deleted: %s\n",
                         refused->c_str());

    int total = 0;
    for (const int count : counts)
        total += count;
    if (json) {
        nlohmann::ordered_json summary;
        summary["sites"] = total;
        for (int v = 0; v < kVerdictCount; ++v)
            summary[verdictName(static_cast<Verdict>(v))] = counts[v];
        summary["changed"] = changed;
        summary["stopped"] = stopped;
        if (givenUp)
            summary["given_up"] = true;
        out << dump({{"summary", summary}}) << '\n';
    } else {
        out << "checked " << total << " sites: " << counts[0] << " filed, " << counts[1]
            << " not filed, " << counts[2] << " under review, " << counts[3]
            << " with another status, " << counts[4] << " unchanged (query failed), " << counts[5]
            << " not stored, " << changed << " changed, " << counts[6] << " without a domain"
            << (stopped ? " (stopped)" : "") << (givenUp ? " (given up)" : "") << '\n';
    }
    out.flush();
    if (!json)
        for (const std::string& line : reasons.lines(kMostFailureLines))
            std::fprintf(stderr, "korvane-cli: %s\n", line.c_str());
    if (givenUp)
        std::fprintf(stderr, "korvane-cli: registry queries kept failing; the check was given up "
                             "(--resume continues it)\n");
    // The results are stored and the summary is out: the alerts neither delay nor change them.
    // While they are sent a SIGINT or SIGTERM ends the program as it would have before the run.
    signals.reset();
    notifyAfterRun(options, notice.finish(end, &sites.list()));
    if (givenUp)
        return kExitGivenUp;
    if (!stopped) {
        // Sites were asked and not one query was answered: the registry (or the way to it) failed.
        const int asked = total - counts[static_cast<int>(Verdict::NoDomain)];
        if (asked > 0 && counts[static_cast<int>(Verdict::Unchanged)] == asked)
            return kExitNoAnswer;
        return checkOptions.failOnChange && changed > 0 ? kExitChanged : 0;
    }
    return g_stopSignal == SIGTERM ? kExitTerminated : kExitInterrupted;
}

} // namespace

} // namespace ardentia::cli
