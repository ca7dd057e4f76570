#pragma once
// The connection to the site database (the main window's AdoConn), the open sequence run at start
// (OpenSiteDatabase) and the guard that groups many writes into one transaction.
//
// SiteDB.dll is a SQLite file beside the executable holding the table siteinfo. The program
// never creates it: a missing file stays missing, a file that is not a database fails at open.
// Other programs may have the file open at the same time; a lock they hold makes every statement
// wait up to kBusyTimeoutMs before it fails.

#include "store/HistoryFold.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardentia {

namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

inline constexpr std::string_view kSiteDatabaseFileName = "SiteDB.dll";
inline constexpr int kBusyTimeoutMs = 5000;

// The texts the caller shows (message box, then notice) for the two failed outcomes.
inline constexpr std::string_view kSiteDatabaseMissingMessage =
    "程序当前目录下没有动态链接库文件（SiteDB.dll)，请到官方网站重新下载！";
inline constexpr std::string_view kSiteDatabaseOpenFailedMessage =
    "程序出现异常，请到关闭程序重新打开！";

// One thread at a time: the connection is opened without SQLite's own locking. Lists and scratch
// statements made on it must not outlive it.
class SiteDatabase {
public:
    SiteDatabase();
    ~SiteDatabase();
    SiteDatabase(const SiteDatabase&) = delete;
    SiteDatabase& operator=(const SiteDatabase&) = delete;

    // Closes any open connection, remembers the file and opens it. Throws Error (with SQLite's
    // message) when the file is missing, is not a database or stays locked; the file is
    // remembered all the same, so that a later ensureConnected() tries again.
    void open(const std::filesystem::path& file);
    void close();
    bool isConnected() const;
    // How long a statement waits for another program's lock; kBusyTimeoutMs unless changed (tests
    // shorten it). Takes effect at the next open.
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    // The file given to the last open(); empty before the first.
    const std::filesystem::path& file() const { return m_file; }

    // Opens the remembered file when not connected (the list's open does this). Throws Error when
    // no file was ever given or the open fails.
    void ensureConnected();

    // The open connection; throws Error when not connected. For the store's own classes.
    sqlite::Connection& connection();

    // Runs after any statement of the store: when a group was open and SQLite ended its
    // transaction on its own (an I/O error, a full disk, a ROLLBACK from a scratch statement),
    // every write since the group began is gone; the group is closed and the listeners told, so
    // that a list holding those rows can reload.
    void checkGroupAfterStatement();

    bool inGroup() const { return m_groupDepth > 0; }

    // Makes sure the file holds the tables kept besides siteinfo (run record, history), creating
    // them once per connection; throws Error when they cannot be made. Never inside a
    // transaction: an upgrade needs one of its own. An earlier history that could not be folded
    // at open is not tried again here (see foldHistory).
    void ensureUpgradedSchema();
    // Whether the history can be kept: the file holds the newer tables, upgraded now if need be
    // and no transaction is open (inside one, only looked at). Never throws.
    bool historyReady();
    // Whether the history holds streaks; false while a file of an earlier version is not folded
    // yet (its history then takes a row a result, as before).
    bool historyStreaks() const { return m_historyStreaks; }

    // Hears of the fold of an earlier history (HistoryFold.h), which open() and a reconnection do
    // when they first meet one; set it before open(). The fold may take a while on a large file.
    void setHistoryFoldListener(HistoryFoldListener listener) {
        m_foldListener = std::move(listener);
    }
    // Whether the file's history still waits for its fold (it could not be changed when opened:
    // read-only, or locked by another program).
    bool historyFoldPending() const { return m_upgraded && !m_historyStreaks; }
    // Folds the history now when it waits for that (also making any missing table), telling the
    // listener; throws Error when the file cannot be changed now (it is then as it was). Never
    // inside a transaction.
    void foldHistory();
    // Called when a group's writes were lost (rolled back). Returns a key for removal.
    int addGroupLostListener(std::function<void()> listener);
    void removeGroupLostListener(int key);

private:
    friend class WriteGroup;
    void beginGroup();
    void endGroup(bool commit);
    void upgradeSchema();
    void noteSchema();
    void groupLost();

    std::filesystem::path m_file;
    std::unique_ptr<sqlite::Connection> m_connection;
    int m_busyTimeoutMs = kBusyTimeoutMs;
    bool m_upgraded = false;       // the connection's file holds the newer tables
    bool m_historyStreaks = false; // ... and its history is folded into streaks
    HistoryFoldListener m_foldListener;
    int m_groupDepth = 0;
    bool m_groupBroken = false;
    int m_nextListenerKey = 1;
    std::vector<std::pair<int, std::function<void()>>> m_groupLostListeners;
};

// Groups the writes made while it lives (posts, deletes, scratch statements) into one
// transaction, written to the file when the outermost group ends. A write that fails inside the
// group changes nothing itself and leaves the writes before it in place: the group still commits
// them when it ends, also when it ends by an exception (an import that stops at a refused line
// keeps the lines before it). Groups nest; only the outermost one begins and commits.
class WriteGroup {
public:
    explicit WriteGroup(SiteDatabase& database); // throws Error when the transaction cannot begin
    ~WriteGroup();                               // commits; on failure rolls back and tells the
                                                 // database's group-lost listeners
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Ends the group now, throwing Error when the commit fails (the writes are then rolled back).
    void commit();

private:
    SiteDatabase* m_database;
    bool m_done = false;
};

enum class OpenOutcome { Missing, OpenFailed, Opened };

struct OpenResult {
    OpenOutcome outcome;
    std::string message; // UTF-8; empty for Opened
};

// The open sequence run at start: looks for SiteDB.dll in directory (the executable's), and when
// it is there opens AdoConn on it. Missing: no connection attempted. OpenFailed: the file is
// there but not usable; the message is for the caller to show. Never throws for a bad file.
OpenResult OpenSiteDatabase(SiteDatabase& AdoConn, const std::filesystem::path& directory);

} // namespace ardentia
