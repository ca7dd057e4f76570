#include "check/FilingQuery.h"

#include "check/FilingUpdate.h"
#include "check/RegistryPost.h"

namespace ardentia {

bool QueryFilingRegistry(const FilingCheck& check, const std::string& siteId,
                         const std::string& domain, SiteResult* result) {
    SiteResult done;
    bool ok = false;
    try {
        EventPacer none;
        const RegistryAnswer answer =
            PostRegistryQuery(check.registryHost, domain, check.events ? *check.events : none);
        if (answer.delivered) {
            done = ApplyFilingResult(check, siteId, domain, answer.page);
            ok = answer.status == 200;
        }
    } catch (...) {
        // A failed update, like a failed request, passes the site over in silence.
        done = SiteResult{};
        ok = false;
    }
    if (result)
        *result = std::move(done);
    return ok;
}

} // namespace ardentia
