#pragma once
// Turning one registry answer into one update of the site record: the host's address and its
// location, the five result cells, one UPDATE through the scratch statement. Reading the answer
// and writing the record are apart, so that a run can check a site without holding the
// database and write its results afterwards in a short transaction.

#include "check/FilingCheck.h"
#include "check/SiteAddress.h"
#include "store/SiteHistory.h"

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

// The two statements, their values bound in the order of the placeholders (the site id last).
inline constexpr std::string_view kNotFiledUpdateSql =
    "update siteinfo set state='已经检查',checkdate=?,is_register='未备案',siteIP=?,siteAddr=? "
    "where id=?";
inline constexpr std::string_view kFiledUpdateSql =
    "update siteinfo set "
    "state='已经检查',checkdate=?,licence_no=?,sponsor=?,sitename=?,sitename_ba=?,"
    "siteurl_ba=?,is_register=?,siteIP=?,siteAddr=?,siteurl=? where id=?";
// A site without a query domain: its address and location only.
inline constexpr std::string_view kLocationUpdateSql =
    "update siteinfo set siteIP=?,siteAddr=? where id=?";

// The first IPv4 address of the site's own host (an IPv4 literal as it stands) and its location
// (failures there only leave both empty), and the result cut out of the page (GBK). Touches no
// database.
SiteCheckResult ReadFilingAnswer(const FilingCheck& check, const SiteAddress& site,
                                 std::string_view page);

// The NoDomain result of a site without a query domain: its address and location, as
// ReadFilingAnswer finds them.
SiteCheckResult LocateWithoutDomain(const FilingCheck& check, const SiteAddress& site);

// What storing a result found out.
struct RecordedResult {
    bool stored = false;  // a record was updated (false: the site is gone, or nothing to write)
    bool changed = false; // is_register, licence_no or sponsor differ from the previous result
    // The previous result the new one was compared with: nullopt for a site never checked, and
    // for one whose previous result was for another query domain (so that a new domain never
    // counts as a change).
    std::optional<FilingKey> before;
};

// Writes an answered result to the site's record (the filed-result update, or the not-filed
// update when the answer held no result row) and a row of the site's history, both or neither.
// A NoDomain result writes the address and location only, and no history. Throws Error when the
// database refuses; the record and the history are then unchanged. A result without an answer
// writes nothing.
RecordedResult RecordFilingResult(SiteDatabase& database, const std::string& siteId,
                                  const SiteCheckResult& result);

// ReadFilingAnswer, then RecordFilingResult on the check's database. siteId is the record's id as
// decimal text. Throws Error when there is no database or the statement fails.
SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const SiteAddress& site, std::string_view page);

} // namespace ardentia
