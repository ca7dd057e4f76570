#include "check/BatchRun.h"

#include "check/FilingQuery.h"
#include "check/QueryDomain.h"
#include "location/untTQQWry.h"
#include "store/SiteDataset.h"
#include "text/Gbk.h"

#include <memory>

namespace ardentia {

namespace {

// ASCII letters only. Done on the UTF-8 text, where every byte of a non-ASCII character is 0x80
// or above: lower-casing the GBK form would also change second bytes that happen to be A to Z.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

template <typename Callback, typename... Args> void call(const Callback& callback, Args&&... args) {
    if (callback)
        callback(std::forward<Args>(args)...);
}

} // namespace

BatchRun::BatchRun(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, BatchRunSettings settings,
                   BatchRunCallbacks callbacks)
    : m_database(&AdoConn), m_sites(&AdoSiteInfo), m_settings(std::move(settings)), m_callbacks(std::move(callbacks)) {}

BatchRunEnd BatchRun::run() {
    if (m_running)
        return BatchRunEnd::AlreadyRunning;
    SiteDataset& AdoSiteInfo = *m_sites;
    if (!AdoSiteInfo.isOpen() || AdoSiteInfo.isEmpty())
        return BatchRunEnd::NothingToCheck;

    // Opened before anything changes: when it fails, its error is all that happens.
    auto reader = std::make_unique<TQQWry>(m_settings.dataFile.string());

    m_running = true;
    bool controlsDisabled = false;
    auto closingPart = [&](bool completed) {
        reader.reset();
        if (controlsDisabled)
            AdoSiteInfo.EnableControls();
        m_running = false;
        call(m_callbacks.ended, completed);
    };

    try {
        call(m_callbacks.started, AdoSiteInfo.recordCount());
        AdoSiteInfo.first();
        AdoSiteInfo.DisableControls();
        controlsDisabled = true;
        call(m_callbacks.letEventsThrough);

        FilingCheck check;
        check.database = m_database;
        check.reader = reader.get();
        check.registryHost = m_settings.registryHost;
        check.letEventsThrough = m_callbacks.letEventsThrough;

        int position = 0;
        while (!AdoSiteInfo.eof()) {
            const std::string siteId = AdoSiteInfo.fieldText(SiteColumn::id);
            const std::string address = Utf8ToGbk(lowerAscii(AdoSiteInfo.fieldText(SiteColumn::sitedesc)));
            const std::string domain = DeriveQueryDomain(address);
            SiteResult result;
            QueryFilingRegistry(check, siteId, domain, &result);
            call(m_callbacks.siteChecked, SiteReport{siteId, GbkToUtf8(domain), result.outcome, result.isRegister});
            call(m_callbacks.letEventsThrough);
            call(m_callbacks.progressed, ++position);
            AdoSiteInfo.next();
        }
    } catch (...) {
        closingPart(false);
        throw;
    }
    closingPart(true);
    AdoSiteInfo.RefreshSiteList();
    return BatchRunEnd::Completed;
}

} // namespace ardentia
