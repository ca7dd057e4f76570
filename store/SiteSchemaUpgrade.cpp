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

bool HasHistoryDomain(sqlite::Connection& connection) {
    auto& statement =
        connection.cached("select 1 from pragma_table_info('sitehistory') where name = 'domain'");
    statement.reset();
    const bool found = statement.step();
    statement.reset();
    return found;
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

bool HasUpgradedSchema(sqlite::Connection& connection) {
    for (const std::string_view table : kTables) {
        if (!HasTable(connection, table))
            return false;
    }
    return HasHistoryDomain(connection) && RunTableTakesGivenUp(connection);
}

void UpgradeSiteSchema(sqlite::Connection& connection) {
    // Only a site database gains tables: any other file stays as it is.
    if (!HasTable(connection, "siteinfo") || HasUpgradedSchema(connection))
        return;
    connection.exec("begin immediate");
    try {
        for (const std::string_view sql : kCreateSql)
            connection.exec(sql);
        if (!HasHistoryDomain(connection))
            connection.exec(kAddHistoryDomainSql);
        if (!RunTableTakesGivenUp(connection))
            RemakeRunTable(connection);
        connection.exec("commit");
    } catch (const Error&) {
        if (!connection.autocommit()) {
            try {
                connection.exec("rollback");
            } catch (const Error&) {
            }
        }
        throw;
    }
}

} // namespace ardentia
