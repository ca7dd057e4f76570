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

// A failure anywhere here costs the site its location (and, before the address is known, its
// address), never its result.
void locate(const FilingCheck& check, const std::string& domain, SiteCheckResult& result) {
    std::string location; // GBK
    try {
        result.address = ResolveLettingEventsThrough(domain, check.events);
        if (TrimText(result.address).empty() || !check.reader)
            return;
        std::vector<std::string> fields;
        check.reader->EntryFields(fields, check.reader->FindEntry(result.address));
        if (fields.size() >= 4)
            location = fields[2] + "(" + fields[3] + ")";
    } catch (...) {
        location.clear();
    }
    result.location = GbkToUtf8(location);
}

} // namespace

std::string SiteCheckResult::isRegister() const {
    if (outcome == FilingOutcome::NotFiled)
        return "未备案";
    if (filed)
        return filed->isRegister;
    return {};
}

SiteCheckResult ReadFilingAnswer(const FilingCheck& check, const std::string& domain,
                                 std::string_view page) {
    SiteCheckResult result;
    result.domain = GbkToUtf8(domain);
    locate(check, domain, result);
    result.checkTime = CheckDateText(check.now ? check.now() : std::chrono::system_clock::now());
    const auto cells = ExtractFilingResult(page);
    if (!cells) {
        result.outcome = FilingOutcome::NotFiled;
        return result;
    }
    result.outcome = FilingOutcome::Filed;
    result.filed = FiledResult{GbkToUtf8(cells->sponsor), GbkToUtf8(cells->licenceNo),
                               GbkToUtf8(cells->siteName), GbkToUtf8(cells->siteUrl),
                               GbkToUtf8(cells->isRegister)};
    return result;
}

void RecordFilingResult(SiteDatabase& database, const std::string& siteId,
                        const SiteCheckResult& result) {
    if (!result.answered())
        return;
    ScratchQuery AdoTemp(database);
    if (result.outcome == FilingOutcome::NotFiled || !result.filed) {
        AdoTemp.execute(kNotFiledUpdateSql,
                        {result.checkTime, result.address, result.location, siteId});
        return;
    }
    const FiledResult& cells = *result.filed;
    AdoTemp.execute(kFiledUpdateSql,
                    {result.checkTime, cells.licenceNo, cells.sponsor, cells.siteName,
                     cells.siteName, cells.siteUrl, cells.isRegister, result.address,
                     result.location, result.domain, siteId});
}

SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const std::string& domain, std::string_view page) {
    if (!check.database)
        throw Error("没有打开的网站数据库");
    const SiteCheckResult result = ReadFilingAnswer(check, domain, page);
    RecordFilingResult(*check.database, siteId, result);
    return {result.outcome, result.isRegister()};
}

} // namespace ardentia
