#include "check/FilingUpdate.h"

#include "check/FilingResult.h"
#include "check/ResolveBeside.h"
#include "location/untTQQWry.h"
#include "store/CheckDate.h"
#include "store/ScratchQuery.h"
#include "text/Error.h"
#include "text/Gbk.h"
#include "text/TextUtils.h"

#include <vector>

namespace ardentia {

namespace {

struct SiteAddress {
    std::string address;  // dotted IPv4; empty when the name did not resolve
    std::string location; // GBK: country "(" area ")"; empty without one
};

// A failure anywhere here costs the site its location (and, before the address is known, its
// address), never its update.
SiteAddress locate(const FilingCheck& check, const std::string& domain) {
    SiteAddress site;
    try {
        site.address = ResolveLettingEventsThrough(domain, check.events);
        if (TrimText(site.address).empty() || !check.reader)
            return site;
        std::vector<std::string> fields;
        check.reader->EntryFields(fields, check.reader->FindEntry(site.address));
        if (fields.size() >= 4)
            site.location = fields[2] + "(" + fields[3] + ")";
    } catch (...) {
        site.location.clear();
    }
    return site;
}

} // namespace

SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const std::string& domain, std::string_view page) {
    if (!check.database)
        throw Error("没有打开的网站数据库");
    const SiteAddress site = locate(check, domain);
    const auto now = check.now ? check.now() : std::chrono::system_clock::now();
    const std::string checkTime = CheckDateText(now);
    const std::string location = GbkToUtf8(site.location);

    ScratchQuery AdoTemp(*check.database);
    const auto cells = ExtractFilingResult(page);
    if (!cells) {
        AdoTemp.execute(kNotFiledUpdateSql, {checkTime, site.address, location, siteId});
        return {FilingOutcome::NotFiled, "未备案"};
    }
    const std::string siteName = GbkToUtf8(cells->siteName);
    const std::string isRegister = GbkToUtf8(cells->isRegister);
    AdoTemp.execute(kFiledUpdateSql,
                    {checkTime, GbkToUtf8(cells->licenceNo), GbkToUtf8(cells->sponsor), siteName,
                     siteName, GbkToUtf8(cells->siteUrl), isRegister, site.address, location,
                     GbkToUtf8(domain), siteId});
    return {FilingOutcome::Filed, isRegister};
}

} // namespace ardentia
