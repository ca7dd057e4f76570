#pragma once
// The tables a site database gains besides siteinfo: the record of batch runs (and, with it, where
// an unfinished run may resume) and the history of stored results. They are created on the first
// open by this version, in one transaction; a history table of an earlier version gains the column
// domain there, and its rows, one a check, are folded into streaks (HistoryFold.h) with the
// streak columns. siteinfo itself is never altered, so the file still opens in earlier versions,
// which simply do not look at what is new.

#include "store/HistoryFold.h"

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
    domain text,
    last_checked_at text,
    checks integer not null default 1,
    seq integer
))sql";
// A row is a streak: results equal in all but their time and IP address (HistoryStreak.h), first
// seen at checked_at, last at last_checked_at, checks of them. Rows written by earlier versions
// into a folded table have last_checked_at NULL (read as checked_at) and checks 1. seq is the
// number of the row's last store where that is not the row's id (an extension, or the last
// result folded into the row): ids and seqs are drawn from the table's one AUTOINCREMENT counter,
// so that every store gets a number above all earlier ones and a run can tell what was stored
// since it began.
// The history of earlier versions lacks the query domain; their rows keep NULL there.
inline constexpr std::string_view kAddHistoryDomainSql =
    "alter table sitehistory add column domain text";
inline constexpr std::string_view kCreateSiteHistoryIndexSql =
    "create index if not exists sitehistory_site on sitehistory (site_id, id)";

// Creates the missing tables and folds an earlier history when the file holds a site table, all in
// one transaction; nothing when there is nothing to do. listener hears of a fold while it works.
// Throws Error when the work cannot be done now (a read-only file, a lock held past the busy
// time-out, a full disk); the file is then as it was.
void UpgradeSiteSchema(sqlite::Connection& connection, const HistoryFoldListener& listener = {});

// Whether the file holds the tables kept besides siteinfo, with the columns the run record and the
// history need (the history may still be unfolded: rows of one check each).
bool HasUpgradedSchema(sqlite::Connection& connection);

// Whether the history table holds streaks (has been folded, or was made by this version).
bool HasHistoryStreaks(sqlite::Connection& connection);

} // namespace ardentia
