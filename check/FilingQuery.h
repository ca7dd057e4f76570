#pragma once
// The registry query for one site: post the domain, and apply the answer to the site's record.

#include "check/FilingCheck.h"

#include <string>

namespace ardentia {

// Posts the query for domain (GBK) to the registry and, when the final answer is 2xx, applies its
// page to the record with ApplyFilingResult. True only when all of it went through and the final
// status was 200. Every failure (no connection, a read time-out, a status outside 2xx, a failed
// update) gives false and leaves the record as it was; nothing is thrown. result, when given,
// receives what was done to the record.
bool QueryFilingRegistry(const FilingCheck& check, const std::string& siteId,
                         const std::string& domain, SiteResult* result = nullptr);

} // namespace ardentia
