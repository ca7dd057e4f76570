#pragma once
// Turning one registry answer into one update of the site record: the host's address and its
// location, the five result cells, one UPDATE through the scratch statement. Reading the answer
// and writing the record are apart, so that a run can check a site without holding the
// database and write its results afterwards in a short transaction.

#include "check/FilingCheck.h"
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

// Resolves the domain's first IPv4 address and looks up its location (failures there only leave
// both empty) and cuts the result out of the page. domain and page are GBK. Touches no database.
SiteCheckResult ReadFilingAnswer(const FilingCheck& check, const std::string& domain,
                                 std::string_view page);

// What storing a result found out.
struct RecordedResult {
    bool stored = false;  // a record was updated (false: the site is gone, or no answer)
    bool changed = false; // is_register, licence_no or sponsor differ from the previous result
    std::optional<FilingKey> before; // the previous result; nullopt for a site never checked
};

// Writes an answered result to the site's record (the filed-result update, or the not-filed
// update when the answer held no result row) and a row of the site's history, both or neither.
// Throws Error when the database refuses; the record and the history are then unchanged. A result
// without an answer writes nothing.
RecordedResult RecordFilingResult(SiteDatabase& database, const std::string& siteId,
                                  const SiteCheckResult& result);

// ReadFilingAnswer, then RecordFilingResult on the check's database. siteId is the record's id as
// decimal text. Throws Error when there is no database or the statement fails.
SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const std::string& domain, std::string_view page);

} // namespace ardentia
