// What the console tells of the list as a whole: the history of results, the summary (counts by
// state, the last run and its changes) and the Prometheus metrics.
#include "store/RunLog.h"
#include "store/SiteDatabase.h"
#include "store/SiteHistory.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "web/ApiJson.h"
#include "web/RouteHandlers.h"
#include "web/RunControl.h"
#include "web/SiteCatalog.h"

#include <array>
#include <cstdio>

namespace ardentia::web {
namespace {

// The order fixes the indices that EntryOf reads, from 0 for site_id to 11 for domain; a column
// added here must be added there at the same index.
constexpr std::string_view kHistoryColumns =
    "h.site_id, h.checked_at, h.outcome, h.is_register, h.licence_no, h.sponsor, h.sitename_ba, "
    "h.siteurl_ba, h.siteIP, h.siteAddr, h.changed, h.domain";

// A NULL column gives nullopt, so it stays distinct from an empty text.
OptionalText Column(const sqlite::Statement& row, int column) {
    const auto text = row.columnText(column);
    return text ? OptionalText(std::string(*text)) : std::nullopt;
}

// A NULL checked_at or outcome becomes "", and changed is true for any nonzero value.
HistoryEntry EntryOf(const sqlite::Statement& row) {
    HistoryEntry entry;
    entry.siteId = row.columnInt64(0);
    entry.checkedAt = std::string(row.columnText(1).value_or(""));
    entry.outcome = std::string(row.columnText(2).value_or(""));
    entry.isRegister = Column(row, 3);
    entry.licenceNo = Column(row, 4);
    entry.sponsor = Column(row, 5);
    entry.sitenameBa = Column(row, 6);
    entry.siteurlBa = Column(row, 7);
    entry.siteIP = Column(row, 8);
    entry.siteAddr = Column(row, 9);
    entry.changed = row.columnInt64(10) != 0;
    entry.domain = Column(row, 11);
    return entry;
}

// Steps to the end, calling visit on each row. The statement is reset both after the last row and
// when visit or a step throws, so the cached statement can be run again.
template <typename Visit> void Rows(sqlite::Statement& statement, Visit visit) {
    try {
        while (statement.step())
            visit(statement);
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", as the history's times are written; ApiError otherwise.
std::string SinceParameter(std::string_view text) {
    std::string since(text);
    if (since.size() == 10)
        since += " 00:00:00";
    if (!LocalTimeSeconds(since))
        throw ApiError{400, "参数 since 须为 YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS"};
    return since;
}

// The history rows a run stored: those after its mark, or for a run of an earlier version, those
// stored since it began. The condition and its value, for "where".
struct RunRows {
    std::string condition;
    SqlValue value;
};
// Prefers the id mark when the run has one; otherwise it uses every row from the run's start time
// onward.
RunRows RowsOf(const RunRecord& run) {
    if (run.historyFrom)
        return {"h.id > ?", SqlValue(*run.historyFrom)};
    return {"h.checked_at >= ?", SqlValue(run.startedAt)};
}

struct RunCounts {
    std::int64_t checked = 0;
    std::array<std::int64_t, kFilingStateCount> byState{};
    std::int64_t changed = 0;
};

// One row per outcome and changed pair. Every group adds to checked, changed groups add to
// changed, and an outcome FilingStateNamed does not know counts only in checked. For example, a
// state with 5 unchanged and 2 changed rows gives checked 7, changed 2 and 7 for that state.
RunCounts CountRun(sqlite::Connection& connection, const RunRecord& run) {
    RunCounts counts;
    const RunRows rows = RowsOf(run);
    auto& select =
        connection.cached("select h.outcome, h.changed, count(*) from sitehistory h where " +
                          rows.condition + " group by h.outcome, h.changed");
    // The statement is cached and shared between calls, so it is reset before its value is bound.
    select.reset();
    select.bind(1, rows.value);
    Rows(select, [&](const sqlite::Statement& row) {
        const std::int64_t count = row.columnInt64(2);
        counts.checked += count;
        if (row.columnInt64(1) != 0)
            counts.changed += count;
        if (const auto state = FilingStateNamed(row.columnText(0).value_or("")))
            counts.byState[static_cast<int>(*state)] += count;
    });
    return counts;
}

// Lists the states from 0 to kFilingStateCount - 2; the last FilingState is not among the run's
// counts.
Json CountsJson(const RunCounts& counts) {
    Json json = Json::object();
    json["checked"] = counts.checked;
    for (int s = 0; s < kFilingStateCount - 1; ++s)
        json[std::string(FilingStateName(static_cast<FilingState>(s)))] = counts.byState[s];
    json["changed"] = counts.changed;
    return json;
}

// A missing value becomes JSON null.
Json FilingJson(const OptionalText& isRegister, const OptionalText& licenceNo,
                const OptionalText& sponsor) {
    const auto text = [](const OptionalText& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    Json json = Json::object();
    json["is_register"] = text(isRegister);
    json["licence_no"] = text(licenceNo);
    json["sponsor"] = text(sponsor);
    return json;
}

// The sites a run changed, as the webhook tells them: before and after.
constexpr std::int64_t kMostChangesShown = 1000;
// total receives the number of every changed row. "id" is the site's id, not the history row's.
// "before" is the site's latest earlier history row, or null for its first result.
Json RunChanges(sqlite::Connection& connection, const RunRecord& run, std::int64_t& total) {
    Json changes = Json::array();
    total = 0;
    const RunRows rows = RowsOf(run);
    auto& select = connection.cached(
        "select h.id, h.site_id, s.sitename, s.sitedesc, h.domain, h.checked_at, h.is_register, "
        "h.licence_no, h.sponsor from sitehistory h join siteinfo s on s.id = h.site_id where "
        "h.changed = 1 and " +
        rows.condition + " order by h.id");
    auto& before = connection.cached(
        "select is_register, licence_no, sponsor from sitehistory where site_id = ? and id < ? "
        "order by id desc limit 1");
    select.reset();
    select.bind(1, rows.value);
    Rows(select, [&](const sqlite::Statement& row) {
        // The count is raised before the check, so all rows are still stepped: 1500 changed rows
        // list 1000 and report a total of 1500.
        if (++total > kMostChangesShown)
            return;
        Json change = Json::object();
        change["id"] = row.columnInt64(1);
        change["sitename"] =
            row.columnText(2) ? Json(std::string(*row.columnText(2))) : Json(nullptr);
        change["sitedesc"] =
            row.columnText(3) ? Json(std::string(*row.columnText(3))) : Json(nullptr);
        change["domain"] =
            row.columnText(4) ? Json(std::string(*row.columnText(4))) : Json(nullptr);
        change["checked_at"] = std::string(row.columnText(5).value_or(""));
        // The second cached statement is reset and bound anew for each row while the outer select
        // is still stepping.
        before.reset();
        before.bindInt64(1, row.columnInt64(1));
        before.bindInt64(2, row.columnInt64(0));
        change["before"] = nullptr;
        Rows(before, [&](const sqlite::Statement& previous) {
            change["before"] =
                FilingJson(Column(previous, 0), Column(previous, 1), Column(previous, 2));
        });
        change["after"] = FilingJson(Column(row, 6), Column(row, 7), Column(row, 8));
        changes.push_back(std::move(change));
    });
    return changes;
}

// %.17g keeps every digit a double carries; whole seconds print without an exponent: 90 gives
// "90".
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

// Takes the changes flag, since and a limit from 1 to 10000 (100 by default). With no since, the
// empty text is at most every checked_at, so there is no time filter.
HttpResponse ListHistory(RouteCall& call) {
    const bool changesOnly = QueryFlag("changes", call.queryValue("changes").value_or(""));
    std::string since;
    if (const auto text = call.queryValue("since"); text && !text->empty())
        since = SinceParameter(*text);
    std::int64_t limit = 100;
    if (const auto text = call.queryValue("limit"); text && !text->empty())
        limit = QueryNumber("limit", *text, 1, 10000);

    auto lease = call.console.database();
    sqlite::Connection& connection = lease->connection();
    Json answer = Json::object();
    Json& history = answer["history"] = Json::array();
    // Without the upgraded schema the answer is still 200, with an empty history.
    if (HasUpgradedSchema(connection)) {
        // Newest first; the rows of sites no longer in the list are not shown.
        auto& select = connection.cached(
            "select " + std::string(kHistoryColumns) +
            " from sitehistory h where (?1 = 0 or h.changed = 1) and h.checked_at >= ?2 and "
            "h.site_id in (select id from siteinfo) order by h.id desc limit ?3");
        select.reset();
        // 0 turns the changed filter off; 1 keeps only changed rows.
        select.bindInt64(1, changesOnly ? 1 : 0);
        select.bindText(2, since);
        select.bindInt64(3, limit);
        Rows(select,
             [&](const sqlite::Statement& row) { history.push_back(HistoryJson(EntryOf(row))); });
    }
    return JsonAnswer(200, answer);
}

// The counts come from the in-memory catalog snapshot and cover every state; the run details come
// from the database.
HttpResponse Summary(RouteCall& call) {
    const auto snapshot = call.console.catalog().current();
    Json answer = Json::object();
    Json& counts = answer["counts"] = Json::object();
    const auto byState = snapshot->stateCounts();
    for (int s = 0; s < kFilingStateCount; ++s)
        counts[std::string(FilingStateName(static_cast<FilingState>(s)))] = byState[s];
    counts["total"] = snapshot->size();

    auto lease = call.console.database();
    sqlite::Connection& connection = lease->connection();
    const bool upgraded = HasUpgradedSchema(connection);
    const auto run = upgraded ? RunLog::Last(*lease) : std::nullopt;
    // Without a logged run the same keys are present, as null, an empty list and 0, so clients
    // need not test for them.
    if (run) {
        Json& last = answer["last_run"] = Json::object();
        last["id"] = run->id;
        last["started_at"] = run->startedAt;
        last["ended_at"] = run->endedAt ? Json(*run->endedAt) : Json(nullptr);
        last["ending"] = RunEndingName(run->ending);
        last["counts"] = CountsJson(CountRun(connection, *run));
        std::int64_t total = 0;
        answer["changes"] = RunChanges(connection, *run, total);
        answer["changes_total"] = total;
    } else {
        answer["last_run"] = nullptr;
        answer["changes"] = Json::array();
        answer["changes_total"] = 0;
    }
    // runs may be null, and next_run is then null.
    RunControl* runs = call.console.runs();
    const auto next = runs ? runs->nextScheduled() : std::nullopt;
    answer["next_run"] = next ? Json(*next) : Json(nullptr);
    return JsonAnswer(200, answer);
}

// Prometheus text format: the site gauges come from the catalog, and the run gauges only when a
// run is logged.
HttpResponse Metrics(RouteCall& call) {
    const auto snapshot = call.console.catalog().current();
    std::string text;
    text += "# HELP ardentia_sites Sites in the list by filing state.\n"
            "# TYPE ardentia_sites gauge\n";
    const auto byState = snapshot->stateCounts();
    for (int s = 0; s < kFilingStateCount; ++s)
        text += "ardentia_sites{state=\"" +
                std::string(FilingStateName(static_cast<FilingState>(s))) + "\"} " +
                std::to_string(byState[s]) + "\n";

    auto lease = call.console.database();
    sqlite::Connection& connection = lease->connection();
    const auto run = HasUpgradedSchema(connection) ? RunLog::Last(*lease) : std::nullopt;
    if (run) {
        // -1 marks a time that is missing or cannot be parsed; the gauge for it is then left out.
        const std::int64_t start = LocalTimeSeconds(run->startedAt).value_or(-1);
        const std::int64_t end =
            run->endedAt ? LocalTimeSeconds(*run->endedAt).value_or(-1) : std::int64_t{-1};
        if (start >= 0)
            text += "# HELP ardentia_last_run_start_seconds When the last check run began (Unix "
                    "time).\n# TYPE ardentia_last_run_start_seconds gauge\n"
                    "ardentia_last_run_start_seconds " +
                    Number(static_cast<double>(start)) + "\n";
        if (end >= 0)
            text += "# HELP ardentia_last_run_end_seconds When the last check run ended (Unix "
                    "time).\n# TYPE ardentia_last_run_end_seconds gauge\n"
                    "ardentia_last_run_end_seconds " +
                    Number(static_cast<double>(end)) + "\n";
        // The duration is given only when both times were read.
        if (start >= 0 && end >= 0)
            text += "# HELP ardentia_last_run_duration_seconds How long the last check run took.\n"
                    "# TYPE ardentia_last_run_duration_seconds gauge\n"
                    "ardentia_last_run_duration_seconds " +
                    Number(static_cast<double>(end - start)) + "\n";
        text += "# HELP ardentia_last_run_running Whether the last check run is still running.\n"
                "# TYPE ardentia_last_run_running gauge\n"
                "ardentia_last_run_running " +
                std::string(run->ending == RunEnding::Running ? "1" : "0") + "\n";
        const RunCounts counts = CountRun(connection, *run);
        text += "# HELP ardentia_last_run_sites Results the last check run stored, by outcome.\n"
                "# TYPE ardentia_last_run_sites gauge\n";
        text +=
            "ardentia_last_run_sites{outcome=\"checked\"} " + std::to_string(counts.checked) + "\n";
        // As in CountsJson, the last state is not listed.
        for (int s = 0; s < kFilingStateCount - 1; ++s)
            text += "ardentia_last_run_sites{outcome=\"" +
                    std::string(FilingStateName(static_cast<FilingState>(s))) + "\"} " +
                    std::to_string(counts.byState[s]) + "\n";
        text +=
            "ardentia_last_run_sites{outcome=\"changed\"} " + std::to_string(counts.changed) + "\n";
    }
    // The failed-query counter appears only when run control exists.
    if (RunControl* runs = call.console.runs())
        text += "# HELP ardentia_queries_failed_total Registry queries that failed since the "
                "server started.\n# TYPE ardentia_queries_failed_total counter\n"
                "ardentia_queries_failed_total " +
                std::to_string(runs->queriesFailed()) + "\n";

    // The status stays at the default 200.
    HttpResponse response;
    response.body = std::move(text);
    response.setHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.setHeader("Cache-Control", "no-store");
    return response;
}

} // namespace ardentia::web
