#include "check/BatchRun.h"

#include "check/FilingQuery.h"
#include "check/QueryDomain.h"
#include "location/untTQQWry.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <chrono>
#include <memory>
#include <optional>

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

// The results go to the file in groups, one commit per quarter of a second instead of one per site:
// a commit waits for the disk (tens of milliseconds on some machines), a site should not. A
// program that ends abruptly loses at most the sites of the open group; they keep their old
// values, as if they had not been checked yet.
class ResultGroups {
public:
    explicit ResultGroups(SiteDatabase& database) : m_database(database) {
        m_listenerKey = database.addGroupLostListener([this] { m_lost = true; });
    }
    ~ResultGroups() {
        m_group.reset(); // commits what the sites so far wrote
        m_database.removeGroupLostListener(m_listenerKey);
    }
    ResultGroups(const ResultGroups&) = delete;
    ResultGroups& operator=(const ResultGroups&) = delete;

    void beforeSite() {
        if (m_group || Clock::now() - m_began < kInterval)
            return;
        m_began = Clock::now();
        try {
            m_group.emplace(m_database);
        } catch (const Error&) {
            // No group (the database is closed or locked by another program): each site's update
            // goes on its own and fails or not on its own, as it would without groups. Tried again
            // after the next interval.
        }
    }

    void afterSite() {
        checkNothingLost();
        if (m_group && Clock::now() - m_began >= kInterval)
            commit();
    }

    void commit() {
        if (m_group) {
            m_group->commit();
            m_group.reset();
            m_began = {};
        }
        checkNothingLost();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(250);

    // The database rolled the group back on its own (a full disk, an I/O error): the results of
    // its sites are gone and the list has been reloaded under the run, so the run cannot go on.
    void checkNothingLost() const {
        if (m_lost)
            throw Error("网站检查结果未能写入数据库，批量检查已停止。");
    }

    SiteDatabase& m_database;
    std::optional<WriteGroup> m_group;
    Clock::time_point m_began{};
    int m_listenerKey = 0;
    bool m_lost = false;
};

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
        AdoSiteInfo.first();
        AdoSiteInfo.DisableControls();
        controlsDisabled = true;
        // Counted after the move to the first record, which may store or drop a pending record.
        call(m_callbacks.started, AdoSiteInfo.recordCount());
        EventPacer events(m_callbacks.letEventsThrough);
        events.letThrough();

        FilingCheck check;
        check.database = m_database;
        check.reader = reader.get();
        check.registryHost = m_settings.registryHost;
        check.events = &events;

        ResultGroups groups(*m_database);
        int position = 0;
        while (!AdoSiteInfo.eof()) {
            const std::string siteId = AdoSiteInfo.fieldText(SiteColumn::id);
            const std::string address =
                Utf8ToGbk(lowerAscii(AdoSiteInfo.fieldText(SiteColumn::sitedesc)));
            const std::string domain = DeriveQueryDomain(address);
            SiteResult result;
            groups.beforeSite();
            QueryFilingRegistry(check, siteId, domain, &result);
            groups.afterSite();
            call(m_callbacks.siteChecked,
                 SiteReport{siteId, GbkToUtf8(domain), result.outcome, result.isRegister});
            events.letThrough();
            call(m_callbacks.progressed, ++position);
            AdoSiteInfo.next();
        }
        groups.commit();
    } catch (...) {
        closingPart(false);
        throw;
    }
    closingPart(true);
    AdoSiteInfo.RefreshSiteList();
    return BatchRunEnd::Completed;
}

} // namespace ardentia
