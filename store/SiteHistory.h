#pragma once
// The history of stored check results in the table sitehistory, written in the same transaction as
// the site's record, with the query domain that was asked. It grows with what changes: a result
// equal to the site's latest row in all but its time and IP address (HistoryStreak.h) extends that
// row (its last time, its count, its IP address) instead of adding one, so a row is a streak of
// equal results. A result is a change when its is_register, licence_no or sponsor differs from the
// site's previous stored result for the same query domain; a site's first result, and its first
// after its query domain changed, is not a change. A change always begins a row.

#include "store/RunLog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class SiteDatabase;

using OptionalText = std::optional<std::string>;

// What decides whether a result is a change.
struct FilingKey {
    OptionalText isRegister;
    OptionalText licenceNo;
    OptionalText sponsor;
    bool operator==(const FilingKey&) const = default;
};

struct HistoryEntry {
    std::int64_t siteId = 0;
    std::string checkedAt;     // "YYYY-MM-DD HH:MM:SS": when the streak's first result was stored
    std::string lastCheckedAt; // when its last one was (checkedAt for a single result)
    std::int64_t checks = 1;   // how many results the streak holds
    std::string outcome;       // "filed", "not_filed", "under_review" or "other"
    // The query domain asked; NULL in rows written before it was kept (another domain).
    OptionalText domain;
    // siteIP: the last result's.
    OptionalText isRegister, licenceNo, sponsor, sitenameBa, siteurlBa, siteIP, siteAddr;
    bool changed = false; // the streak's first result was a change

    FilingKey key() const { return {isRegister, licenceNo, sponsor}; }
};

struct PreviousResult {
    FilingKey key;
    OptionalText domain; // the query domain it was for; nullopt when unknown
};

namespace SiteHistory {

// The site's previous stored result: its newest history row, or, for a site checked before the
// history was kept, what its record holds (state "已经检查"; its domain the one the last filed
// result wrote to siteurl). nullopt for a site never checked. Throws Error when the database
// refuses.
std::optional<PreviousResult> Previous(SiteDatabase& database, std::int64_t siteId);

enum class HistoryWrite { None, Added, Extended };

// Stores a result (entry.checkedAt its time; lastCheckedAt and checks are not read): extends the
// site's latest row when the result continues its streak, else adds a row. Meant to go into the
// transaction that stores the result. Nothing when the file holds no history table and cannot
// gain one now; a row of its own for every result while the file's history is not yet folded.
// Throws Error when the database refuses.
HistoryWrite Append(SiteDatabase& database, const HistoryEntry& entry);

// Every row of one site (or of all sites still in the list), oldest first (in the order the
// streaks began); only the changes when changesOnly. Throws Error.
void ForEach(SiteDatabase& database, std::optional<std::int64_t> siteId, bool changesOnly,
             const std::function<void(const HistoryEntry&)>& visit);

// The sites whose last stored result was a change (not followed by an equal one).
std::vector<std::int64_t> ChangedSites(SiteDatabase& database);
// The sites after afterSiteId (none: all) with a result stored since the chain of runs began, in
// id order: those a run with several queries in flight stored beyond the last site before which
// every site was done. The rows after the chain's history mark count; for a chain begun by an
// earlier version (no mark) the rows stored after its start time, in whole seconds, so that a
// result of that very second is left out (asked again rather than taken for another run's). A
// row extended since counts as stored then (its seq, or its last time).
std::vector<std::int64_t> StoredSince(SiteDatabase& database,
                                      std::optional<std::int64_t> afterSiteId,
                                      const RunLog::ChainStart& since);

// Removes a site's history (the site is being deleted). Nothing when there is no history table.
void Remove(SiteDatabase& database, std::int64_t siteId);

// Deletes the streaks that ended (were last stored) more than keepDays days before now
// ("YYYY-MM-DD HH:MM:SS"), except each site's latest row and every row that began with a change.
// Returns how many rows went; nothing for keepDays 0 or less. Throws Error when the database
// refuses (nothing is then deleted) or now is not a time.
std::int64_t Expire(SiteDatabase& database, int keepDays, const std::string& now);

} // namespace SiteHistory

} // namespace ardentia
