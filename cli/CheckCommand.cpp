#include "cli/CheckCommand.h"

#include "check/BatchRun.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace ardentia::cli {

namespace {

// What the registry said of a site, as the summary counts it.
enum class Verdict { Filed, NotFiled, UnderReview, Other, Unchanged, NotStored };
constexpr int kVerdictCount = 6;

Verdict verdictOf(const SiteReport& report) {
    switch (report.outcome) {
    case FilingOutcome::QueryFailed:
        return Verdict::Unchanged;
    case FilingOutcome::NotStored:
        return Verdict::NotStored;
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

} // namespace

void CheckCommand(const GlobalOptions& options, bool json, std::ostream& out) {
    OpenSites sites(options.db);
    int counts[kVerdictCount] = {};
    const bool showProgress = ::isatty(STDERR_FILENO);
    ProgressBar bar;

    BatchRunCallbacks callbacks;
    if (showProgress) {
        callbacks.started = [&](int maximum) { bar.start(maximum); };
        callbacks.progressed = [&](int position) { bar.draw(position); };
        callbacks.ended = [&](BatchRunEnd) { bar.clear(); };
    }
    callbacks.siteChecked = [&](const SiteReport& report) {
        const Verdict verdict = verdictOf(report);
        ++counts[static_cast<int>(verdict)];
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
        line["domain"] = report.domain;
        line["outcome"] = verdictName(verdict);
        if (report.isRegister.empty())
            line["is_register"] = nullptr;
        else
            line["is_register"] = report.isRegister;
        // Each site once its result is committed, so that a reader of the pipe sees the run go
        // on and every site it was told of is stored.
        out << dump(line) << std::endl;
    };

    BatchRun run(sites.database(), sites.list(), {options.registry, options.ipdb}, callbacks);
    run.run();

    int total = 0;
    for (const int count : counts)
        total += count;
    if (json) {
        nlohmann::ordered_json summary;
        summary["sites"] = total;
        for (int v = 0; v < kVerdictCount; ++v)
            summary[verdictName(static_cast<Verdict>(v))] = counts[v];
        out << dump({{"summary", summary}}) << '\n';
    } else {
        out << "checked " << total << " sites: " << counts[0] << " filed, " << counts[1]
            << " not filed, " << counts[2] << " under review, " << counts[3]
            << " with another status, " << counts[4] << " unchanged (query failed), " << counts[5]
            << " not stored\n";
    }
}

} // namespace ardentia::cli
