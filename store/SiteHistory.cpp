#include "store/SiteHistory.h"

#include "store/HistoryStreak.h"
#include "store/SiteDatabase.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "text/Error.h"

namespace ardentia {

namespace {

OptionalText Column(const sqlite::Statement& row, int column) {
    const auto text = row.columnText(column);
    return text ? OptionalText(std::string(*text)) : std::nullopt;
}

SqlValue Value(const OptionalText& text) {
    return text ? SqlValue(*text) : SqlValue();
}

// Steps a cached statement through its rows, resetting it however it ends.
template <typename Row> void Rows(sqlite::Statement& statement, Row&& row) {
    try {
        while (statement.step())
            row(statement);
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
}

} // namespace

namespace SiteHistory {

std::optional<PreviousResult> Previous(SiteDatabase& database, std::int64_t siteId) {
    sqlite::Connection& connection = database.connection();
    std::optional<PreviousResult> previous;
    if (database.historyReady()) {
        auto& last = connection.cached("select is_register, licence_no, sponsor, domain from "
                                       "sitehistory where site_id = ? order by id desc limit 1");
        last.reset();
        last.bindInt64(1, siteId);
        Rows(last, [&](const sqlite::Statement& row) {
            previous = PreviousResult{FilingKey{Column(row, 0), Column(row, 1), Column(row, 2)},
                                      Column(row, 3)};
        });
        if (previous)
            return previous;
    }
    // Checked before the history was kept: the record holds the last result, and a filed
    // result wrote its query domain to siteurl. A record noted as not filed kept its older
    // cells, which that result did not have, and whatever siteurl held before.
    auto& record = connection.cached("select is_register, licence_no, sponsor, siteurl from "
                                     "siteinfo where id = ? and state = '已经检查'");
    record.reset();
    record.bindInt64(1, siteId);
    Rows(record, [&](const sqlite::Statement& row) {
        const bool notFiled = row.columnText(0) == std::optional<std::string_view>("未备案");
        previous.emplace();
        previous->key.isRegister = Column(row, 0);
        if (!notFiled) {
            previous->key.licenceNo = Column(row, 1);
            previous->key.sponsor = Column(row, 2);
        }
        previous->domain = Column(row, 3);
    });
    return previous;
}

namespace {

void Insert(sqlite::Connection& connection, bool streaks, const HistoryEntry& entry) {
    // An unfolded table (of a file that could not be folded yet) takes rows as earlier versions
    // wrote them.
    auto& insert = connection.cached(
        streaks ? std::string_view(
                      "insert into sitehistory (site_id, checked_at, outcome, is_register, "
                      "licence_no, sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, "
                      "domain, last_checked_at, checks) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
                      "?11,?12,?2,1)")
                : std::string_view(
                      "insert into sitehistory (site_id, checked_at, outcome, is_register, "
                      "licence_no, sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, "
                      "domain) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)"));
    insert.reset();
    const SqlValue values[] = {entry.siteId,
                               entry.checkedAt,
                               entry.outcome,
                               Value(entry.isRegister),
                               Value(entry.licenceNo),
                               Value(entry.sponsor),
                               Value(entry.sitenameBa),
                               Value(entry.siteurlBa),
                               Value(entry.siteIP),
                               Value(entry.siteAddr),
                               std::int64_t{entry.changed ? 1 : 0},
                               Value(entry.domain)};
    int index = 1;
    for (const SqlValue& value : values)
        insert.bind(index++, value);
    Rows(insert, [](const sqlite::Statement&) {});
}

// The site's latest row when the entry continues its streak.
std::optional<std::int64_t> StreakToExtend(sqlite::Connection& connection,
                                           const HistoryEntry& entry) {
    if (entry.changed)
        return std::nullopt;
    static const std::string sql = "select id, " + std::string(streak::kColumns) +
                                   " from sitehistory where site_id = ? order by id desc limit 1";
    auto& last = connection.cached(sql);
    last.reset();
    last.bindInt64(1, entry.siteId);
    std::optional<std::int64_t> id;
    Rows(last, [&](const sqlite::Statement& row) {
        if (streak::Continues(entry, row, 1))
            id = row.columnInt64(0);
    });
    return id;
}

// Draws the next number of the table's id counter for an extension, so that both ids and seqs
// stay above every number given before.
void NextStoreNumber(sqlite::Connection& connection) {
    connection.run("update sqlite_sequence set seq = max(seq, (select coalesce(max(id), 0) from "
                   "sitehistory)) + 1 where name = 'sitehistory'");
    if (connection.changes() == 0) // only when the counter's row was removed by hand
        connection.run("insert into sqlite_sequence (name, seq) select 'sitehistory', "
                       "coalesce(max(id), 0) + 1 from sitehistory");
}

// A row extended since a chain of runs began was stored in it as well: its store number (seq, or
// its id) or its last time tells. A table not folded yet has neither column.
std::string_view StoredSinceMarkSql(sqlite::Connection& connection) {
    return HasHistoryStreaks(connection)
               ? "select distinct site_id from sitehistory where site_id > ?1 and "
                 "coalesce(seq, id) > ?2 order by site_id"
               : "select distinct site_id from sitehistory where site_id > ?1 and id > ?2 "
                 "order by site_id";
}

std::string_view StoredSinceTimeSql(sqlite::Connection& connection) {
    return HasHistoryStreaks(connection)
               ? "select distinct site_id from sitehistory where site_id > ?1 and "
                 "coalesce(last_checked_at, checked_at) > ?2 order by site_id"
               : "select distinct site_id from sitehistory where site_id > ?1 and checked_at > "
                 "?2 order by site_id";
}

} // namespace

HistoryWrite Append(SiteDatabase& database, const HistoryEntry& entry) {
    // A file that could not gain the history table keeps none; the result itself still counts.
    if (!database.historyReady())
        return HistoryWrite::None;
    sqlite::Connection& connection = database.connection();
    const bool streaks = database.historyStreaks();
    if (streaks) {
        if (const auto id = StreakToExtend(connection, entry)) {
            NextStoreNumber(connection);
            connection.run("update sitehistory set last_checked_at = ?, checks = checks + 1, "
                           "siteIP = ?, seq = (select seq from sqlite_sequence where name = "
                           "'sitehistory') where id = ?",
                           {entry.checkedAt, Value(entry.siteIP), *id});
            return HistoryWrite::Extended;
        }
    }
    Insert(connection, streaks, entry);
    return HistoryWrite::Added;
}

std::vector<std::int64_t> StoredSince(SiteDatabase& database,
                                      std::optional<std::int64_t> afterSiteId,
                                      const RunLog::ChainStart& since) {
    std::vector<std::int64_t> sites;
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return sites;
    auto& rows = since.historyFrom ? connection.cached(StoredSinceMarkSql(connection))
                                   : connection.cached(StoredSinceTimeSql(connection));
    rows.reset();
    rows.bindInt64(1, afterSiteId.value_or(0));
    if (since.historyFrom)
        rows.bindInt64(2, *since.historyFrom);
    else
        rows.bindText(2, since.startedAt);
    try {
        while (rows.step())
            sites.push_back(rows.columnInt64(0));
    } catch (const Error&) {
        rows.reset();
        throw;
    }
    rows.reset();
    return sites;
}

void ForEach(SiteDatabase& database, std::optional<std::int64_t> siteId, bool changesOnly,
             const std::function<void(const HistoryEntry&)>& visit) {
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return;
    // A file not folded yet (read-only, say) is read as it is: a row a result.
    const bool streaks = HasHistoryStreaks(connection);
    constexpr std::string_view kStreakColumns =
        "select site_id, checked_at, outcome, is_register, licence_no, sponsor, sitename_ba, "
        "siteurl_ba, siteIP, siteAddr, changed, domain, coalesce(last_checked_at, checked_at), "
        "checks from sitehistory ";
    constexpr std::string_view kRowColumns =
        "select site_id, checked_at, outcome, is_register, licence_no, sponsor, sitename_ba, "
        "siteurl_ba, siteIP, siteAddr, changed, domain, checked_at, 1 from sitehistory ";
    // A site removed by a program that kept no history left rows behind: they are not shown.
    // Two statements, so that each reads in id order without a sort: all sites by the table's
    // own order, one site by its index.
    constexpr std::string_view kOneSite =
        "where site_id = ?1 and (?2 = 0 or changed = 1) order by site_id, id";
    constexpr std::string_view kAllSites = "where (?1 is null) and (?2 = 0 or changed = 1) "
                                           "and +site_id in (select id from siteinfo) order by id";
    static const std::string statements[2][2] = {
        {std::string(kRowColumns) + std::string(kAllSites),
         std::string(kRowColumns) + std::string(kOneSite)},
        {std::string(kStreakColumns) + std::string(kAllSites),
         std::string(kStreakColumns) + std::string(kOneSite)}};
    auto& rows = connection.cached(statements[streaks ? 1 : 0][siteId ? 1 : 0]);
    rows.reset();
    if (siteId)
        rows.bindInt64(1, *siteId);
    else
        rows.bindNull(1);
    rows.bindInt64(2, changesOnly ? 1 : 0);
    HistoryEntry entry;
    Rows(rows, [&](const sqlite::Statement& row) {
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
        entry.lastCheckedAt = std::string(row.columnText(12).value_or(""));
        entry.checks = row.columnInt64(13);
        visit(entry);
    });
}

std::vector<std::int64_t> ChangedSites(SiteDatabase& database) {
    std::vector<std::int64_t> sites;
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return sites;
    // A changed row extended since ends with an equal result, which is no change.
    auto& rows = connection.cached(
        HasHistoryStreaks(connection)
            ? std::string_view("select h.site_id from sitehistory h where h.changed = 1 and "
                               "h.checks = 1 and h.id = (select max(id) from sitehistory where "
                               "site_id = h.site_id) order by h.site_id")
            : std::string_view("select h.site_id from sitehistory h where h.changed = 1 and h.id "
                               "= (select max(id) from sitehistory where site_id = h.site_id) "
                               "order by h.site_id"));
    rows.reset();
    Rows(rows, [&](const sqlite::Statement& row) { sites.push_back(row.columnInt64(0)); });
    return sites;
}

void Remove(SiteDatabase& database, std::int64_t siteId) {
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return;
    auto& remove = connection.cached("delete from sitehistory where site_id = ?");
    remove.reset();
    remove.bindInt64(1, siteId);
    Rows(remove, [](const sqlite::Statement&) {});
}

std::int64_t Expire(SiteDatabase& database, int keepDays, const std::string& now) {
    if (keepDays <= 0)
        return 0;
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return 0;
    // The time the streaks must have been seen since; text compares as time in this format.
    auto& cutoff = connection.cached("select datetime(?1, '-' || ?2 || ' days')");
    cutoff.reset();
    cutoff.bindText(1, now);
    cutoff.bindInt64(2, keepDays);
    std::string since;
    Rows(cutoff, [&](const sqlite::Statement& row) {
        since = std::string(row.columnText(0).value_or(""));
    });
    if (since.empty())
        throw Error("不是有效的时间：" + now);
    const std::string_view sql =
        HasHistoryStreaks(connection)
            ? "delete from sitehistory where changed = 0 and coalesce(last_checked_at, "
              "checked_at) < ?1 and id not in (select max(id) from sitehistory group by site_id)"
            : "delete from sitehistory where changed = 0 and checked_at < ?1 and id not in "
              "(select max(id) from sitehistory group by site_id)";
    try {
        connection.run(sql, {since});
    } catch (...) {
        database.checkGroupAfterStatement();
        throw;
    }
    const std::int64_t deleted = connection.changes();
    database.checkGroupAfterStatement();
    return deleted;
}

} // namespace SiteHistory

} // namespace ardentia
