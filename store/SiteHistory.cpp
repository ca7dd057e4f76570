#include "store/SiteHistory.h"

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

void Append(SiteDatabase& database, const HistoryEntry& entry) {
    // A file that could not gain the history table keeps none; the result itself still counts.
    if (!database.historyReady())
        return;
    sqlite::Connection& connection = database.connection();
    auto& insert = connection.cached(
        "insert into sitehistory (site_id, checked_at, outcome, is_register, licence_no, sponsor, "
        "sitename_ba, siteurl_ba, siteIP, siteAddr, changed, domain) "
        "values (?,?,?,?,?,?,?,?,?,?,?,?)");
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

std::vector<std::int64_t> StoredSince(SiteDatabase& database,
                                      std::optional<std::int64_t> afterSiteId,
                                      const RunLog::ChainStart& since) {
    std::vector<std::int64_t> sites;
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return sites;
    auto& rows = since.historyFrom
                     ? connection.cached("select distinct site_id from sitehistory where "
                                         "site_id > ?1 and id > ?2 order by site_id")
                     : connection.cached("select distinct site_id from sitehistory where "
                                         "site_id > ?1 and checked_at > ?2 order by site_id");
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
    // A site removed by a program that kept no history left rows behind: they are not shown.
    // Two statements, so that each reads in id order without a sort: all sites by the table's
    // own order, one site by its index.
    auto& rows = connection.cached(
        siteId ? std::string_view(
                     "select site_id, checked_at, outcome, is_register, licence_no, "
                     "sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, "
                     "domain from sitehistory where site_id = ?1 and (?2 = 0 or changed = 1) "
                     "order by site_id, id")
               : std::string_view(
                     "select site_id, checked_at, outcome, is_register, licence_no, "
                     "sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, "
                     "domain from sitehistory where (?1 is null) and (?2 = 0 or changed = 1) "
                     "and +site_id in (select id from siteinfo) order by id"));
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
        visit(entry);
    });
}

std::vector<std::int64_t> ChangedSites(SiteDatabase& database) {
    std::vector<std::int64_t> sites;
    sqlite::Connection& connection = database.connection();
    if (!HasUpgradedSchema(connection))
        return sites;
    auto& rows = connection.cached(
        "select h.site_id from sitehistory h where h.changed = 1 and h.id = "
        "(select max(id) from sitehistory where site_id = h.site_id) order by h.site_id");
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

} // namespace SiteHistory

} // namespace ardentia
