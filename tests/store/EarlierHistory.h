#pragma once
// A site database as the version before streaks left it (a history row a check), made with a
// varied history, and the streaks a fold must make of it, worked out here from the rows alone.

#include "store/SiteHistory.h"
#include "store/SiteSchema.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ardentia::test {

// The history table of the version before streaks: the query domain, no streak columns.
inline constexpr std::string_view kEarlierHistorySql =
    "create table sitehistory (id integer primary key autoincrement, site_id integer not null, "
    "checked_at text not null, outcome text not null, is_register text, licence_no text, "
    "sponsor text, sitename_ba text, siteurl_ba text, siteIP text, siteAddr text, changed "
    "integer not null default 0, domain text)";
inline constexpr std::string_view kEarlierHistoryIndexSql =
    "create index sitehistory_site on sitehistory (site_id, id)";

// Night n at 02:30, nights counted from 2026-01-01 (28 to a month: a time text only needs to grow).
inline std::string NightTime(int night, int second = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02d 02:30:%02d", 1 + night / 28, 1 + night % 28,
                  second);
    return text;
}

// One stored row as both versions read it; lastId: the id of a streak's last result.
struct StoredRow {
    std::int64_t id = 0;
    HistoryEntry entry;
    std::int64_t lastId = id;
};

inline OptionalText TextAt(const sqlite::Statement& row, int column) {
    const auto text = row.columnText(column);
    return text ? OptionalText(std::string(*text)) : std::nullopt;
}

// Every history row of the file in site, id order, read without any upgrade.
inline std::vector<StoredRow> ReadRows(const std::filesystem::path& file) {
    auto raw = sqlite::Connection::open(file, 1000);
    sqlite::Statement rows(raw->handle(),
                           "select id, site_id, checked_at, outcome, is_register, licence_no, "
                           "sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, domain "
                           "from sitehistory order by site_id, id");
    std::vector<StoredRow> read;
    while (rows.step()) {
        StoredRow row;
        row.id = rows.columnInt64(0);
        row.lastId = row.id;
        HistoryEntry& e = row.entry;
        e.siteId = rows.columnInt64(1);
        e.checkedAt = std::string(*rows.columnText(2));
        e.lastCheckedAt = e.checkedAt;
        e.outcome = std::string(*rows.columnText(3));
        e.isRegister = TextAt(rows, 4);
        e.licenceNo = TextAt(rows, 5);
        e.sponsor = TextAt(rows, 6);
        e.sitenameBa = TextAt(rows, 7);
        e.siteurlBa = TextAt(rows, 8);
        e.siteIP = TextAt(rows, 9);
        e.siteAddr = TextAt(rows, 10);
        e.changed = rows.columnInt64(11) != 0;
        e.domain = TextAt(rows, 12);
        read.push_back(std::move(row));
    }
    return read;
}

inline bool SameButTimeAndAddress(const HistoryEntry& a, const HistoryEntry& b) {
    return a.siteId == b.siteId && a.domain == b.domain && a.outcome == b.outcome &&
           a.isRegister == b.isRegister && a.licenceNo == b.licenceNo && a.sponsor == b.sponsor &&
           a.sitenameBa == b.sitenameBa && a.siteurlBa == b.siteurlBa && a.siteAddr == b.siteAddr;
}

// The streaks of rows read in site, id order: a row equal to the one before but for its time
// and IP address, and no change, extends it. id: the streak's first row's, lastId its last's.
inline std::vector<StoredRow> Streaks(const std::vector<StoredRow>& rows) {
    std::vector<StoredRow> streaks;
    for (const StoredRow& row : rows) {
        if (!streaks.empty() && !row.entry.changed &&
            SameButTimeAndAddress(streaks.back().entry, row.entry)) {
            StoredRow& last = streaks.back();
            last.lastId = row.id;
            last.entry.lastCheckedAt = row.entry.checkedAt;
            last.entry.siteIP = row.entry.siteIP;
            ++last.entry.checks;
        } else {
            streaks.push_back(row);
        }
    }
    return streaks;
}

// A small deterministic generator, so that a failing case can be made again.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : m_state(seed) {}
    int below(int bound) {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<int>((m_state >> 8) % static_cast<std::uint32_t>(bound));
    }

private:
    std::uint32_t m_state;
};

// Makes file (which must not exist) a site database of the earlier version: `sites` sites, each
// checked on most of `nights` nights (a site now and then skipped, so that the sites' rows
// interleave unevenly), with what a real list sees: the address moving often, now and then a new
// licence, a lost or regained filing, another location, and for half the sites a first week of
// rows without a query domain. The newest rows are then deleted, so that the id counter stands
// above the last row. Returns the number of rows.
inline std::int64_t MakeEarlierHistoryFile(const std::filesystem::path& file, int sites, int nights,
                                           std::uint32_t seed = 7) {
    CreateSiteDatabaseFile(file);
    auto raw = sqlite::Connection::open(file, 1000);
    raw->exec("begin");
    raw->exec(kCreateCheckRunTableSql);
    raw->exec(kEarlierHistorySql);
    raw->exec(kEarlierHistoryIndexSql);
    for (int s = 1; s <= sites; ++s)
        raw->run("insert into siteinfo (sitename, sitedesc, state) values (?, ?, '已经检查')",
                 {"站点" + std::to_string(s), "www.s" + std::to_string(s) + ".example.cn"});
    struct State {
        int status = 0; // 0 filed, 1 under review, 2 not filed
        int licence = 1;
        int place = 0;
        std::optional<HistoryEntry> last;
    };
    std::vector<State> states(static_cast<std::size_t>(sites) + 1);
    Lcg random(seed);
    static const char* const kStatus[] = {"已备案", "审核中", "未备案"};
    static const char* const kOutcome[] = {"filed", "under_review", "not_filed"};
    for (int night = 0; night < nights; ++night) {
        for (int s = 1; s <= sites; ++s) {
            if (random.below(9) == 0)
                continue; // not checked this night
            State& state = states[static_cast<std::size_t>(s)];
            if (random.below(40) == 0)
                ++state.licence;
            if (random.below(50) == 0)
                state.status = (state.status + 1 + random.below(2)) % 3;
            if (random.below(60) == 0)
                ++state.place;
            HistoryEntry e;
            e.siteId = s;
            e.checkedAt = NightTime(night, s % 60);
            if (!(s % 2 == 0 && night < 7))
                e.domain = "s" + std::to_string(s) + ".example.cn";
            e.isRegister = kStatus[state.status];
            e.outcome = kOutcome[state.status];
            if (state.status != 2) {
                e.licenceNo = "京ICP备" + std::to_string(s) + "号-" + std::to_string(state.licence);
                e.sponsor = "主办单位" + std::to_string(s);
                e.sitenameBa = "网站" + std::to_string(s);
                e.siteurlBa = "www.s" + std::to_string(s) + ".example.cn";
            }
            if (random.below(3) != 0)
                e.siteIP =
                    "10.1." + std::to_string(s % 250) + "." + std::to_string(random.below(250));
            e.siteAddr = "中国(测试网络" + std::to_string(state.place) + ")";
            e.changed =
                state.last && state.last->domain == e.domain && state.last->key() != e.key();
            auto opt = [](const OptionalText& t) { return t ? SqlValue(*t) : SqlValue(); };
            raw->run("insert into sitehistory (site_id, checked_at, outcome, is_register, "
                     "licence_no, sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, changed, "
                     "domain) values (?,?,?,?,?,?,?,?,?,?,?,?)",
                     {e.siteId, e.checkedAt, e.outcome, opt(e.isRegister), opt(e.licenceNo),
                      opt(e.sponsor), opt(e.sitenameBa), opt(e.siteurlBa), opt(e.siteIP),
                      opt(e.siteAddr), std::int64_t{e.changed ? 1 : 0}, opt(e.domain)});
            state.last = e;
        }
    }
    raw->exec("delete from sitehistory where id > (select max(id) - 3 from sitehistory)");
    raw->exec("commit");
    sqlite::Statement count(raw->handle(), "select count(*) from sitehistory");
    count.step();
    return count.columnInt64(0);
}

// The id counter of the history table.
inline std::int64_t HistoryCounter(sqlite::Connection& connection) {
    sqlite::Statement statement(connection.handle(),
                                "select seq from sqlite_sequence where name = 'sitehistory'");
    return statement.step() ? statement.columnInt64(0) : 0;
}

} // namespace ardentia::test
