/*
 * Runs the registry query for one site and, separately, stores what it found. CheckSiteFiling
 * sends a site without a query domain straight to LocateWithoutDomain; otherwise it posts the
 * domain form and hands a delivered page to ReadFilingAnswer, and any exception becomes a
 * QueryFailed result. QueryFilingRegistry calls it, writes storable results through
 * RecordFilingResult, and turns any throw into false with an empty SiteResult.
 */
#include "check/FilingQuery.h"

#include "check/FilingUpdate.h"
#include "check/RegistryPost.h"
#include "text/Error.h"

#include <exception>

namespace ardentia {

namespace {

SiteCheckResult failed(const SiteAddress& site, std::string why) {
    SiteCheckResult result;
    result.domain = site.queryDomain;
    result.failure = std::move(why);
    return result;
}

} // namespace

SiteCheckResult CheckSiteFiling(const FilingCheck& check, const SiteAddress& site) {
    try {
        if (!site.hasDomain())
            return LocateWithoutDomain(check, site);
        // An empty pacer, which calls nothing, is passed when the check has no events pacer,
        // because PostRegistryQuery takes a reference.
        EventPacer none;
        const RegistryAnswer answer =
            PostRegistryQuery(check.registryHost, QueryDomainForm(site),
                              check.events ? *check.events : none, check.stop, check.proxy,
                              check.readTimeout);
        if (!answer.delivered) {
            SiteCheckResult result = failed(site, answer.failure);
            result.stopped = answer.stopped;
            return result;
        }
        SiteCheckResult result = ReadFilingAnswer(check, site, answer.page);
        result.statusOk = answer.status == 200;
        return result;
    } catch (const std::exception& error) {
        return failed(site, error.what());
    } catch (...) {
        return failed(site, "unknown error");
    }
}

bool QueryFilingRegistry(const FilingCheck& check, const std::string& siteId,
                         const SiteAddress& site, SiteResult* result) {
    SiteResult done;
    bool ok = false;
    try {
        const SiteCheckResult checked = CheckSiteFiling(check, site);
        if (checked.toStore()) {
            if (!check.database)
                throw Error("没有打开的网站数据库");
            RecordFilingResult(*check.database, siteId, checked);
            done = {checked.outcome, checked.isRegister()};
            // ok follows the status alone: a delivered answer whose status is not exactly 200 is
            // still stored, yet the call returns false.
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
