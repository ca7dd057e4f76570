/*
 * Rebuilds sitehistory as a table of streaks inside the caller's transaction. Rows are read in id
 * order, and each site's open Streak is kept in a map: Begin starts it, Extend grows it, and Write
 * stores it in sitehistory_folded once the site's next row breaks it. The remaining open streaks
 * are written at the end. The old table is then dropped and the new one renamed into its place,
 * its index created and the old id counter restored. The column positions below tie the select
 * list to Begin, Extend and Write.
 */
#include "store/HistoryFold.h"

#include "store/HistoryStreak.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <chrono>
#include <unordered_map>

namespace ardentia {

namespace {

constexpr std::string_view kFoldedTable = "sitehistory_folded";

// A column that gives no text becomes an absent value. An empty text stays present.
OptionalText Text(const sqlite::Statement& row, int column) {
    const auto text = row.columnText(column);
    return text ? OptionalText(std::string(*text)) : std::nullopt;
}

SqlValue Value(const OptionalText& text) {
    return text ? SqlValue(*text) : SqlValue();
}

// A streak being read: the ids of its first and last rows.
struct Streak {
    // The first row's id, which becomes the streak's id in the folded table.
    std::int64_t id = 0;
    // The last row's id. It equals id while the streak has a single row.
    std::int64_t lastId = 0;
    HistoryEntry entry;
};

// The columns read, in this order: the compared ones first (HistoryStreak.h).
constexpr int kIdColumn = streak::kColumnCount;
// These positions follow the compared columns in the order "id, site_id, checked_at, siteIP,
// changed" of the select list.
constexpr int kSiteColumn = kIdColumn + 1;
constexpr int kCheckedAtColumn = kIdColumn + 2;
constexpr int kSiteIPColumn = kIdColumn + 3;
constexpr int kChangedColumn = kIdColumn + 4;

// outcome and checkedAt fall back to an empty string when absent. lastCheckedAt starts equal to
// checkedAt and checks at 1, so a one-row streak is complete as it is.
void Begin(Streak& streak, const sqlite::Statement& row) {
    HistoryEntry& entry = streak.entry;
    streak.id = row.columnInt64(kIdColumn);
    streak.lastId = streak.id;
    entry.siteId = row.columnInt64(kSiteColumn);
    entry.domain = Text(row, 0);
    entry.outcome = std::string(row.columnText(1).value_or(""));
    entry.isRegister = Text(row, 2);
    entry.licenceNo = Text(row, 3);
    entry.sponsor = Text(row, 4);
    entry.sitenameBa = Text(row, 5);
    entry.siteurlBa = Text(row, 6);
    entry.siteAddr = Text(row, 7);
    entry.checkedAt = std::string(row.columnText(kCheckedAtColumn).value_or(""));
    entry.lastCheckedAt = entry.checkedAt;
    entry.siteIP = Text(row, kSiteIPColumn);
    entry.changed = row.columnInt64(kChangedColumn) != 0;
    entry.checks = 1;
}

// Only the last time, the IP address and the count move. The compared fields stay those of the
// first row. A later row with no IP address clears siteIP, since the last row's value is the one
// kept.
void Extend(Streak& streak, const sqlite::Statement& row) {
    streak.lastId = row.columnInt64(kIdColumn);
    streak.entry.lastCheckedAt.assign(row.columnText(kCheckedAtColumn).value_or(""));
    if (const auto ip = row.columnText(kSiteIPColumn)) {
        if (streak.entry.siteIP)
            streak.entry.siteIP->assign(*ip);
        else
            streak.entry.siteIP.emplace(*ip);
    } else {
        streak.entry.siteIP.reset();
    }
    ++streak.entry.checks;
}

// The values follow the insert's column list one for one, binding from index 1. seq stays unset
// for a one-row streak: for example, id 40 with lastId 40 gives no seq, while lastId 57 gives seq
// 57. The statement is reset before binding and after stepping, so it can be reused for the next
// streak.
void Write(sqlite::Statement& insert, const Streak& streak) {
    const HistoryEntry& entry = streak.entry;
    insert.reset();
    const SqlValue values[] = {streak.id,
                               entry.siteId,
                               entry.checkedAt,
                               entry.outcome,
                               Value(entry.isRegister),
                               Value(entry.licenceNo),
                               Value(entry.sponsor),
                               Value(entry.sitenameBa),
                               Value(entry.siteurlBa),
                               Value(entry.siteIP),
                               Value(entry.siteAddr),
                               std::int64_t{entry.changed ? 1 : 0},
                               Value(entry.domain),
                               entry.lastCheckedAt,
                               entry.checks,
                               streak.lastId != streak.id ? SqlValue(streak.lastId) : SqlValue()};
    int index = 1;
    for (const SqlValue& value : values)
        insert.bind(index++, value);
    while (insert.step()) {
    }
    insert.reset();
}

// Gives 0 when the query returns no row.
std::int64_t ScalarOf(sqlite::Connection& connection, std::string_view sql) {
    sqlite::Statement statement(connection.handle(), sql);
    return statement.step() ? statement.columnInt64(0) : 0;
}

// Sets the connection's secure delete to "fast" while it lives, then back to what it was.
class FastSecureDelete {
public:
    // The current setting is read before it is changed, so the destructor can put it back.
    explicit FastSecureDelete(sqlite::Connection& connection)
        : m_connection(connection), m_was(ScalarOf(connection, "pragma secure_delete")) {
        m_connection.exec("pragma secure_delete = fast");
    }
    // Error is swallowed here so that a destructor run during unwinding does not throw. Any value
    // other than 0 or 1 is restored as fast.
    ~FastSecureDelete() {
        try {
            m_connection.exec(m_was == 0   ? "pragma secure_delete = off"
                              : m_was == 1 ? "pragma secure_delete = on"
                                           : "pragma secure_delete = fast");
        } catch (const Error&) {
        }
    }
    FastSecureDelete(const FastSecureDelete&) = delete;
    FastSecureDelete& operator=(const FastSecureDelete&) = delete;

private:
    sqlite::Connection& m_connection;
    std::int64_t m_was;
};

} // namespace

// rowsTotal is set through the reference before any table is touched, so the caller has the count
// even if the fold throws later.
std::int64_t FoldHistoryTable(sqlite::Connection& connection, const HistoryFoldListener& listener,
                              std::int64_t& rowsTotal) {
    using Clock = std::chrono::steady_clock;
    HistoryFoldProgress progress;
    rowsTotal = ScalarOf(connection, "select count(*) from sitehistory");
    progress.rowsTotal = rowsTotal;
    if (listener)
        listener(progress);
    // The id counter, which may stand above the last row (its rows deleted): no id is given twice.
    const std::int64_t counter = ScalarOf(
        connection, "select coalesce((select seq from sqlite_sequence where name = 'sitehistory'), "
                    "0)");

    std::string create(kCreateSiteHistoryTableSql);
    // 25 is the length of "if not exists sitehistory". The create statement becomes a plain create
    // of sitehistory_folded, with no "if not exists".
    create.replace(create.find("if not exists sitehistory"), 25, kFoldedTable);
    // The create has no "if not exists", so a table of that name already in the file would make it
    // fail.
    connection.exec("drop table if exists " + std::string(kFoldedTable));
    connection.exec(create);
    sqlite::Statement insert(
        connection.handle(),
        "insert into " + std::string(kFoldedTable) +
            " (id, site_id, checked_at, outcome, is_register, licence_no, sponsor, sitename_ba, "
            "siteurl_ba, siteIP, siteAddr, changed, domain, last_checked_at, checks, seq) values "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // In the table's own order (the order they were stored), each site's open streak in memory:
    // a streak is written when its site's next result differs, and the open ones at the end.
    sqlite::Statement rows(connection.handle(),
                           "select " + std::string(streak::kColumns) +
                               ", id, site_id, checked_at, siteIP, changed from sitehistory "
                               "order by id");
    // Keyed by site_id, with at most one open streak per site.
    std::unordered_map<std::int64_t, Streak> open;
    std::int64_t kept = 0;
    auto reportDue = Clock::now() + std::chrono::milliseconds(kFoldReportIntervalMs);
    progress.stage = HistoryFoldProgress::Stage::Working;
    while (rows.step()) {
        ++progress.rowsRead;
        const std::int64_t site = rows.columnInt64(kSiteColumn);
        // fresh is true for the first row of a site, which can only begin a streak.
        auto [found, fresh] = open.try_emplace(site);
        Streak& streak = found->second;
        if (fresh) {
            Begin(streak, rows);
        } else if (rows.columnInt64(kChangedColumn) == 0 &&
                   streak::Continues(streak.entry, rows, 0)) {
            Extend(streak, rows);
        } else {
            Write(insert, streak);
            ++kept;
            Begin(streak, rows);
        }
        // The mask checks the clock only once in 4096 rows, and reportDue limits the reports to
        // one per interval.
        if (listener && (progress.rowsRead & 0xfff) == 0 && Clock::now() >= reportDue) {
            listener(progress);
            reportDue = Clock::now() + std::chrono::milliseconds(kFoldReportIntervalMs);
        }
    }
    // The read over sitehistory is ended here, before that table is dropped below.
    rows.reset();
    // The map gives no order, but each row carries its own id, so the order in id stays as it was.
    for (const auto& [site, streak] : open) {
        Write(insert, streak);
        ++kept;
    }

    {
        // Zeroing every freed page (the build's secure delete) would copy the whole old table
        // into the journal, doubling the file's room on disk for the length of the fold; the
        // compaction after the commit removes the freed pages instead.
        FastSecureDelete fast(connection);
        connection.exec("drop table sitehistory");
    }
    // The rename comes after the drop, since the name sitehistory must be free first.
    connection.exec("alter table " + std::string(kFoldedTable) + " rename to sitehistory");
    connection.exec(kCreateSiteHistoryIndexSql);
    // max keeps the counter from going back. For example, with an old counter of 120 and the
    // highest kept id 100, seq becomes 120 and the next id 121.
    connection.run("update sqlite_sequence set seq = max(seq, ?) where name = 'sitehistory'",
                   {counter});
    // If no entry was updated and the counter is above zero, one is inserted, so a table that
    // keeps no rows still never repeats an old id.
    if (connection.changes() == 0 && counter > 0)
        connection.run("insert into sqlite_sequence (name, seq) values ('sitehistory', ?)",
                       {counter});
    return kept;
}

} // namespace ardentia
