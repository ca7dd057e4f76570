#pragma once
// The tables a site database gains besides siteinfo: the record of batch runs (and, with it, where
// an unfinished run may resume) and the history of every stored result. They are created on the
// first open by this version, in one transaction, and a history table of an earlier version gains
// the column domain there; siteinfo itself is never altered, so the file still opens in earlier
// versions, which simply do not look at what is new.

#include <string_view>

namespace ardentia {

namespace sqlite {
class Connection;
}

inline constexpr std::string_view kCreateCheckRunTableSql =
    R"sql(create table if not exists checkrun (
    id integer primary key autoincrement,
    started_at text not null,
    ended_at text,
    ending text not null default 'running'
        check (ending in ('running', 'completed', 'stopped', 'cut_off', 'given_up')),
    last_site_id integer,
    resumed_from integer,
    host text,
    pid integer,
    live_lock integer,
    history_from integer
))sql";

inline constexpr std::string_view kCreateSiteHistoryTableSql =
    R"sql(create table if not exists sitehistory (
    id integer primary key autoincrement,
    site_id integer not null,
    checked_at text not null,
    outcome text not null,
    is_register text,
    licence_no text,
    sponsor text,
    sitename_ba text,
    siteurl_ba text,
    siteIP text,
    siteAddr text,
    changed integer not null default 0,
    domain text
))sql";
// The history of earlier versions lacks the query domain; their rows keep NULL there.
inline constexpr std::string_view kAddHistoryDomainSql =
    "alter table sitehistory add column domain text";
inline constexpr std::string_view kCreateSiteHistoryIndexSql =
    "create index if not exists sitehistory_site on sitehistory (site_id, id)";

// Creates the missing tables when the file holds a site table; nothing when they are all there.
// Throws Error when they are missing and cannot be made (a read-only file, a lock held past the
// busy time-out); the file is then as it was.
void UpgradeSiteSchema(sqlite::Connection& connection);

// Whether the file holds every table and column this version keeps besides siteinfo.
bool HasUpgradedSchema(sqlite::Connection& connection);

} // namespace ardentia
