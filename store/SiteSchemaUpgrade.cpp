#include "store/SiteSchemaUpgrade.h"

#include "store/Sqlite.h"
#include "text/Error.h"

#include <array>

namespace ardentia {

namespace {

constexpr std::array kTables = {std::string_view("checkrun"), std::string_view("sitehistory")};
constexpr std::array kCreateSql = {kCreateCheckRunTableSql, kCreateSiteHistoryTableSql,
                                   kCreateSiteHistoryIndexSql};

bool HasTable(sqlite::Connection& connection, std::string_view name) {
    auto& statement =
        connection.cached("select 1 from sqlite_master where type = 'table' and name = ?");
    statement.reset();
    statement.bindText(1, name);
    const bool found = statement.step();
    statement.reset();
    return found;
}

bool HasHistoryColumn(sqlite::Connection& connection, std::string_view column) {
    auto& statement =
        connection.cached("select 1 from pragma_table_info('sitehistory') where name = ?");
    statement.reset();
    statement.bindText(1, column);
    const bool found = statement.step();
    statement.reset();
    return found;
}

bool HasHistoryDomain(sqlite::Connection& connection) {
    return HasHistoryColumn(connection, "domain");
}

void RollBack(sqlite::Connection& connection) {
    if (!connection.autocommit()) {
        try {
            connection.exec("rollback");
        } catch (const Error&) {
        }
    }
}

// Gives the pages a fold freed back to the file system: the file shrinks to what it holds. Not
// needed for anything else, so a reader in the way (or a full disk) only leaves the free pages
// to be used again by later rows.
void Compact(sqlite::Connection& connection) {
    try {
        connection.exec("vacuum");
    } catch (const Error&) {
    }
}

// The run table of earlier versions refuses the ending "given_up" and has no live_lock or
// history_from.
bool RunTableTakesGivenUp(sqlite::Connection& connection) {
    auto& statement = connection.cached(
        "select 1 from sqlite_master where type = 'table' and name = 'checkrun' and sql like "
        "'%given_up%' and sql like '%live_lock%' and sql like '%history_from%'");
    statement.reset();
    const bool found = statement.step();
    statement.reset();
    return found;
}

// Remakes an earlier run table with this version's, its rows kept.
void RemakeRunTable(sqlite::Connection& connection) {
    connection.exec("alter table checkrun rename to checkrun_before");
    connection.exec(kCreateCheckRunTableSql);
    connection.exec("insert into checkrun (id, started_at, ended_at, ending, last_site_id, "
                    "resumed_from, host, pid) select id, started_at, ended_at, ending, "
                    "last_site_id, resumed_from, host, pid from checkrun_before");
    connection.exec("drop table checkrun_before");
}

} // namespace

bool HasHistoryStreaks(sqlite::Connection& connection) {
    return HasHistoryColumn(connection, "seq");
}

bool HasUpgradedSchema(sqlite::Connection& connection) {
    for (const std::string_view table : kTables) {
        if (!HasTable(connection, table))
            return false;
    }
    return HasHistoryDomain(connection) && RunTableTakesGivenUp(connection);
}

void UpgradeSiteSchema(sqlite::Connection& connection, const HistoryFoldListener& listener) {
    // Only a site database gains tables: any other file stays as it is.
    if (!HasTable(connection, "siteinfo") ||
        (HasUpgradedSchema(connection) && HasHistoryStreaks(connection)))
        return;
    connection.exec("begin immediate");
    bool folding = false;
    HistoryFoldProgress fold;
    try {
        // A history of an earlier version is there before the tables are made: a new one is made
        // with the streak columns.
        const bool earlierHistory =
            HasTable(connection, "sitehistory") && !HasHistoryStreaks(connection);
        for (const std::string_view sql : kCreateSql)
            connection.exec(sql);
        if (!HasHistoryDomain(connection))
            connection.exec(kAddHistoryDomainSql);
        if (!RunTableTakesGivenUp(connection))
            RemakeRunTable(connection);
        if (earlierHistory) {
            folding = true;
            fold.rowsKept = FoldHistoryTable(connection, listener, fold.rowsTotal);
        }
        connection.exec("commit");
    } catch (const Error& error) {
        RollBack(connection);
        if (folding && listener) {
            fold.stage = HistoryFoldProgress::Stage::Failed;
            fold.reason = error.what();
            listener(fold);
        }
        throw;
    }
    if (!folding)
        return;
    if (fold.rowsKept < fold.rowsTotal)
        Compact(connection);
    if (listener) {
        fold.stage = HistoryFoldProgress::Stage::Finished;
        fold.rowsRead = fold.rowsTotal;
        listener(fold);
    }
}

} // namespace ardentia
