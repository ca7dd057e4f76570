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

} // namespace

bool HasUpgradedSchema(sqlite::Connection& connection) {
    for (const std::string_view table : kTables) {
        if (!HasTable(connection, table))
            return false;
    }
    return HasHistoryDomain(connection);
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
