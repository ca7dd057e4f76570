#include "check/BatchRun.h"

#include "check/FilingQuery.h"
#include "check/QueryDomain.h"
#include "check/ResultWriter.h"
#include "location/untTQQWry.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <memory>
#include <vector>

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

struct SiteToCheck {
    std::string siteId;
    std::string domain; // GBK
};

// The sites of the list in its order, read once: the run then needs neither the list's cursor
// nor the list staying as it is (another write may reload it meanwhile).
std::vector<SiteToCheck> sitesOf(SiteDataset& AdoSiteInfo) {
    std::vector<SiteToCheck> sites;
    sites.reserve(static_cast<std::size_t>(AdoSiteInfo.recordCount()));
    for (AdoSiteInfo.first(); !AdoSiteInfo.eof(); AdoSiteInfo.next()) {
        const std::string address =
            Utf8ToGbk(lowerAscii(AdoSiteInfo.fieldText(SiteColumn::sitedesc)));
        sites.push_back({AdoSiteInfo.fieldText(SiteColumn::id), DeriveQueryDomain(address)});
    }
    AdoSiteInfo.first();
    return sites;
}

template <typename Callback, typename... Args> void call(const Callback& callback, Args&&... args) {
    if (callback)
        callback(std::forward<Args>(args)...);
}

} // namespace

BatchRun::BatchRun(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, BatchRunSettings settings,
                   BatchRunCallbacks callbacks)
    : m_database(&AdoConn), m_sites(&AdoSiteInfo), m_settings(std::move(settings)),
      m_callbacks(std::move(callbacks)) {}

BatchRunEnd BatchRun::run() {
    if (m_running)
        return BatchRunEnd::AlreadyRunning;
    SiteDataset& AdoSiteInfo = *m_sites;
    if (!AdoSiteInfo.isOpen() || AdoSiteInfo.isEmpty())
        return BatchRunEnd::NothingToCheck;

    // Opened before anything changes: when it fails, its error is all that happens.
    auto reader = std::make_unique<TQQWry>(m_settings.dataFile.string());
    // Read before anything changes too (moving to the first record may store or drop a pending
    // record, as the run's first move always did).
    const std::vector<SiteToCheck> sites = sitesOf(AdoSiteInfo);
    if (sites.empty())
        return BatchRunEnd::NothingToCheck;

    m_running = true;
    m_stopRequested = false;
    bool controlsDisabled = false;
    auto closingPart = [&](BatchRunEnd end) {
        reader.reset();
        if (controlsDisabled)
            AdoSiteInfo.EnableControls();
        m_running = false;
        m_stopRequested = false;
        call(m_callbacks.ended, end);
    };
    BatchRunEnd end = BatchRunEnd::Completed;

    try {
        AdoSiteInfo.DisableControls();
        controlsDisabled = true;
        call(m_callbacks.started, static_cast<int>(sites.size()));
        EventPacer events(m_callbacks.letEventsThrough);
        events.letThrough();

        FilingCheck check;
        check.reader = reader.get();
        check.registryHost = m_settings.registryHost;
        check.events = &events;

        int position = 0;
        ResultWriter writer(*m_database, [&](const SiteReport& report) {
            call(m_callbacks.siteChecked, report);
            call(m_callbacks.progressed, ++position);
        });
        for (const SiteToCheck& site : sites) {
            if (m_stopRequested) {
                end = BatchRunEnd::Stopped;
                break;
            }
            writer.add(site.siteId, CheckSiteFiling(check, site.domain));
            if (m_stopRequested)
                writer.flush(); // the site in hand is stored before the run stops
            events.letThrough();
        }
        writer.flush();
    } catch (...) {
        closingPart(BatchRunEnd::Failed);
        throw;
    }
    closingPart(end);
    AdoSiteInfo.RefreshSiteList();
    return end;
}

void BatchRun::requestStop() {
    if (m_running)
        m_stopRequested = true;
}

} // namespace ardentia
