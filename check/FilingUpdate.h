#pragma once
// Turning one registry answer into one update of the site record: the host's address and its
// location, the five result cells, one UPDATE through the scratch statement.

#include "check/FilingCheck.h"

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
// both empty), cuts the result out of the page and writes the filed-result update, or the
// not-filed update when the page holds no result row. siteId is the record's id as decimal text;
// domain and page are GBK. Throws Error when the statement fails; the record is then unchanged.
SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const std::string& domain, std::string_view page);

} // namespace ardentia
