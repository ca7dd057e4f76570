/*
 * Turns a delivered registry page into a SiteCheckResult, and writes such a result to the site's
 * record and history. ReadFilingAnswer and LocateWithoutDomain share locate for the host's address
 * and location, and checkTime for the clock; neither touches the database. RecordFilingResult
 * picks one of three UPDATE statements by outcome. For an answered result it also appends a
 * history row inside a savepoint, compared against the previous entry for the same domain.
 * ApplyFilingResult chains the reading and the writing for a page already in hand.
 */
#include "check/FilingUpdate.h"

#include "check/FilingResult.h"
#include "check/ResolveBeside.h"
#include "location/untTQQWry.h"
#include "store/CheckDate.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/Sqlite.h"
#include "text/Error.h"
#include "text/Gbk.h"
#include "text/TextUtils.h"

#include <charconv>
#include <vector>

namespace ardentia {

namespace {

// A failure anywhere here costs the site its location (and, before the address is known, its
// address), never its result. The address is the site's own host's: a name is resolved, an IPv4
// literal taken as it stands; an IPv6 literal has none.
void locate(const FilingCheck& check, const SiteAddress& site, SiteCheckResult& result) {
    // Kept in GBK as the reader's fields come, and converted to UTF-8 once at the end.
    std::string location; // GBK
    try {
        if (site.kind == HostKind::IPv4)
            result.address = site.lookupName;
        else if (site.kind == HostKind::Name)
            result.address = ResolveLettingEventsThrough(
                site.lookupName, check.lookUpBeside ? check.events : nullptr);
        // Returns before the location is assigned, so a blank address or a missing reader leaves
        // result.location empty.
        if (TrimText(result.address).empty() || !check.reader)
            return;
        std::vector<std::string> fields;
        check.reader->EntryFields(fields, check.reader->FindEntry(result.address));
        // With fewer than four fields there is no location; otherwise fields 2 "X" and 3 "Y" give
        // "X(Y)".
        if (fields.size() >= 4)
            location = fields[2] + "(" + fields[3] + ")";
    } catch (...) {
        // A throw from the reader keeps an address already set, but drops the location.
        location.clear();
    }
    result.location = GbkToUtf8(location);
}

} // namespace

std::string SiteCheckResult::isRegister() const {
    // NotFiled has no row, so its text is fixed. Filed gives its fifth cell; QueryFailed and
    // NoDomain give empty text.
    if (outcome == FilingOutcome::NotFiled)
        return "未备案";
    if (filed)
        return filed->isRegister;
    return {};
}

namespace {

std::string checkTime(const FilingCheck& check) {
    // check.now, when set, supplies the time instead of the system clock.
    return CheckDateText(check.now ? check.now() : std::chrono::system_clock::now());
}

} // namespace

SiteCheckResult LocateWithoutDomain(const FilingCheck& check, const SiteAddress& site) {
    SiteCheckResult result;
    result.outcome = FilingOutcome::NoDomain;
    // failure carries the address's own error text, telling why there is no query domain.
    result.failure = site.error;
    locate(check, site, result);
    result.checkTime = checkTime(check);
    return result;
}

SiteCheckResult ReadFilingAnswer(const FilingCheck& check, const SiteAddress& site,
                                 std::string_view page) {
    SiteCheckResult result;
    result.domain = site.queryDomain;
    locate(check, site, result);
    result.checkTime = checkTime(check);
    const auto cells = ExtractFilingResult(page);
    // A page without the row marker means not filed; the address, location and check time are
    // still kept.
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

std::string_view FilingOutcomeName(FilingOutcome outcome, std::string_view isRegister) {
    switch (outcome) {
    case FilingOutcome::QueryFailed:
        return "unchanged";
    case FilingOutcome::NotStored:
        return "not_stored";
    case FilingOutcome::NoDomain:
        return "no_domain";
    case FilingOutcome::NotFiled:
        return "not_filed";
    case FilingOutcome::Filed:
        // Filed falls through to its status text: a fifth cell of 审核中 gives under_review, and any
        // text other than the three gives other.
        break;
    }
    if (isRegister == "已备案")
        return "filed";
    if (isRegister == "未备案")
        return "not_filed";
    if (isRegister == "审核中")
        return "under_review";
    return "other";
}

namespace {

// The address and location of a site without a query domain: no filing cells, no history.
RecordedResult recordLocation(SiteDatabase& database, const std::string& siteId,
                              const SiteCheckResult& result) {
    RecordedResult recorded;
    try {
        ScratchQuery AdoTemp(database);
        recorded.stored =
            AdoTemp.execute(kLocationUpdateSql, {result.address, result.location, siteId}) > 0;
    } catch (...) {
        database.checkGroupAfterStatement();
        throw;
    }
    database.checkGroupAfterStatement();
    return recorded;
}

} // namespace

RecordedResult RecordFilingResult(SiteDatabase& database, const std::string& siteId,
                                  const SiteCheckResult& result) {
    // NoDomain is routed first: answered() is false for it, so the general path would write
    // nothing.
    if (result.outcome == FilingOutcome::NoDomain)
        return recordLocation(database, siteId, result);
    RecordedResult recorded;
    if (!result.answered())
        return recorded;
    std::int64_t id = 0;
    // id stays 0 when siteId does not begin with decimal digits.
    std::from_chars(siteId.data(), siteId.data() + siteId.size(), id);

    HistoryEntry entry;
    entry.siteId = id;
    entry.checkedAt = result.checkTime;
    entry.domain = result.domain;
    entry.isRegister = result.isRegister();
    entry.outcome = std::string(FilingOutcomeName(result.outcome, *entry.isRegister));
    entry.siteIP = result.address;
    entry.siteAddr = result.location;
    // Only a filed result with its cells fills licence, sponsor and names; a not-filed entry
    // leaves them unset.
    if (result.outcome == FilingOutcome::Filed && result.filed) {
        entry.licenceNo = result.filed->licenceNo;
        entry.sponsor = result.filed->sponsor;
        entry.sitenameBa = result.filed->siteName;
        entry.siteurlBa = result.filed->siteUrl;
    }

    sqlite::Connection& connection = database.connection();
    // The record's update and its history row: both or neither, inside a group's transaction as
    // well as on its own.
    sqlite::Savepoint savepoint(connection, "record_result");
    try {
        // Only a result for the same query domain is compared: the first one after the domain
        // changed (the address was edited, or read anew) is no change.
        if (auto previous = SiteHistory::Previous(database, id);
            previous && previous->domain == entry.domain)
            recorded.before = previous->key;
        ScratchQuery AdoTemp(database);
        int changed = 0;
        // The not-filed statement also covers an answered result that lacks its cells.
        if (result.outcome == FilingOutcome::NotFiled || !result.filed) {
            changed = AdoTemp.execute(kNotFiledUpdateSql,
                                      {result.checkTime, result.address, result.location, siteId});
        } else {
            const FiledResult& cells = *result.filed;
            // siteName is bound twice, for sitename and sitename_ba, and result.domain sets
            // siteurl: eleven values, with the id last.
            changed = AdoTemp.execute(
                kFiledUpdateSql, {result.checkTime, cells.licenceNo, cells.sponsor, cells.siteName,
                                  cells.siteName, cells.siteUrl, cells.isRegister, result.address,
                                  result.location, result.domain, siteId});
        }
        // Zero changed rows means no record has that id: no history row is written, and stored
        // stays false.
        if (changed > 0) {
            // A change needs a previous result for the same domain whose key differs; without one,
            // before is nullopt and changed is false.
            entry.changed = recorded.before && *recorded.before != entry.key();
            SiteHistory::Append(database, entry);
            recorded.stored = true;
            recorded.changed = entry.changed;
        }
        // Released only once the update and any history row are written; a throw skips the
        // release.
        savepoint.release();
    } catch (...) {
        // The group check runs on the throwing path as well as after success, before the error
        // goes on.
        database.checkGroupAfterStatement();
        throw;
    }
    database.checkGroupAfterStatement();
    return recorded;
}

SiteResult ApplyFilingResult(const FilingCheck& check, const std::string& siteId,
                             const SiteAddress& site, std::string_view page) {
    if (!check.database)
        throw Error("没有打开的网站数据库");
    const SiteCheckResult result = ReadFilingAnswer(check, site, page);
    // The RecordedResult is dropped; only the outcome and the is_register text are returned.
    RecordFilingResult(*check.database, siteId, result);
    return {result.outcome, result.isRegister()};
}

} // namespace ardentia
