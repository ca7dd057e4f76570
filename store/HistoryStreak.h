#pragma once
// The rule that decides whether a result continues a site's streak, shared by the writer of the
// history and the fold of an earlier one: the same query domain, outcome, is_register, licence_no,
// sponsor, sitename_ba, siteurl_ba and siteAddr (NULL equal to NULL). The time and the IP address
// may differ; a change always begins a row of its own.

#include "store/SiteHistory.h"
#include "store/Sqlite.h"

#include <optional>
#include <string_view>

namespace ardentia::streak {

// The compared columns, in the order the statements select them.
inline constexpr std::string_view kColumns =
    "domain, outcome, is_register, licence_no, sponsor, sitename_ba, siteurl_ba, siteAddr";
inline constexpr int kColumnCount = 8;

inline bool Same(const OptionalText& kept, std::optional<std::string_view> read) {
    return kept ? read && *read == *kept : !read;
}

// Whether the compared columns of row, from column first on (in kColumns' order), hold entry's
// values.
inline bool Continues(const HistoryEntry& entry, const sqlite::Statement& row, int first) {
    return Same(entry.domain, row.columnText(first)) &&
           row.columnText(first + 1) == std::optional<std::string_view>(entry.outcome) &&
           Same(entry.isRegister, row.columnText(first + 2)) &&
           Same(entry.licenceNo, row.columnText(first + 3)) &&
           Same(entry.sponsor, row.columnText(first + 4)) &&
           Same(entry.sitenameBa, row.columnText(first + 5)) &&
           Same(entry.siteurlBa, row.columnText(first + 6)) &&
           Same(entry.siteAddr, row.columnText(first + 7));
}

} // namespace ardentia::streak
