#include "check/FilingQuery.h"

#include "check/FilingUpdate.h"
#include "check/RegistryPost.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <exception>

namespace ardentia {

SiteCheckResult CheckSiteFiling(const FilingCheck& check, const std::string& domain) {
    try {
        EventPacer none;
        const RegistryAnswer answer =
            PostRegistryQuery(check.registryHost, domain, check.events ? *check.events : none);
        if (!answer.delivered) {
            SiteCheckResult failed;
            failed.domain = GbkToUtf8(domain);
            failed.failure = answer.failure;
            return failed;
        }
        SiteCheckResult result = ReadFilingAnswer(check, domain, answer.page);
        result.statusOk = answer.status == 200;
        return result;
    } catch (const std::exception& error) {
        SiteCheckResult failed;
        failed.domain = GbkToUtf8(domain);
        failed.failure = error.what();
        return failed;
    } catch (...) {
        SiteCheckResult failed;
        failed.domain = GbkToUtf8(domain);
        failed.failure = "unknown error";
        return failed;
    }
}

bool QueryFilingRegistry(const FilingCheck& check, const std::string& siteId,
                         const std::string& domain, SiteResult* result) {
    SiteResult done;
    bool ok = false;
    try {
        const SiteCheckResult checked = CheckSiteFiling(check, domain);
        if (checked.answered()) {
            if (!check.database)
                throw Error("没有打开的网站数据库");
            RecordFilingResult(*check.database, siteId, checked);
            done = {checked.outcome, checked.isRegister()};
            ok = checked.statusOk;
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
