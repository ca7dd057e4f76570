#pragma once
// The registry query for one site: post its query domain and read the answer (CheckSiteFiling),
// and apply it to the site's record (QueryFilingRegistry).

#include "check/FilingCheck.h"
#include "check/SiteAddress.h"

#include <string>

namespace ardentia {

// Posts the query for the site's query domain to the registry and, when the final answer is 2xx,
// reads it: the result row, the address and location of the site's own host. Touches no
// database and throws nothing: a failed request (no connection, a read time-out, a status
// outside 2xx, an answer over the size cap) gives a QueryFailed result with the reason. A site
// without a query domain is not asked: its result is NoDomain, with its address and location.
SiteCheckResult CheckSiteFiling(const FilingCheck& check, const SiteAddress& site);

// CheckSiteFiling, then the answer applied to the record with the check's database. True only
// when all of it went through and the final status was 200. Every failure (of the request or of
// the update) gives false and leaves the record as it was; nothing is thrown. result, when given,
// receives what was done to the record.
bool QueryFilingRegistry(const FilingCheck& check, const std::string& siteId,
                         const SiteAddress& site, SiteResult* result = nullptr);

} // namespace ardentia
