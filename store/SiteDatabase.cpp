#include "store/SiteDatabase.h"

#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>
#include <system_error>

namespace ardentia {

SiteDatabase::SiteDatabase() = default;

SiteDatabase::~SiteDatabase() = default;

void SiteDatabase::open(const std::filesystem::path& file) {
    close();
    m_file = file;
    m_connection = sqlite::Connection::open(file, m_busyTimeoutMs);
    upgradeSchema();
}

void SiteDatabase::upgradeSchema() {
    // A file that cannot gain the new tables now (read-only, locked by another program) still
    // opens: the list works without them, and the run record is tried again when a run begins. An
    // earlier history that cannot be folded now is used as it is, and folded at a later open.
    m_upgraded = false;
    m_historyStreaks = false;
    try {
        UpgradeSiteSchema(*m_connection, m_foldListener);
    } catch (const Error&) {
    }
    noteSchema();
}

void SiteDatabase::noteSchema() {
    try {
        m_upgraded = HasUpgradedSchema(*m_connection);
        m_historyStreaks = m_upgraded && HasHistoryStreaks(*m_connection);
    } catch (const Error&) {
        m_upgraded = false;
        m_historyStreaks = false;
    }
}

void SiteDatabase::ensureUpgradedSchema() {
    if (m_upgraded)
        return;
    UpgradeSiteSchema(connection(), m_foldListener);
    noteSchema();
}

void SiteDatabase::foldHistory() {
    if (m_upgraded && m_historyStreaks)
        return;
    UpgradeSiteSchema(connection(), m_foldListener);
    noteSchema();
}

bool SiteDatabase::historyReady() {
    if (m_upgraded)
        return true;
    try {
        if (connection().autocommit())
            ensureUpgradedSchema();
        else
            noteSchema();
    } catch (const Error&) {
        return false;
    }
    return m_upgraded;
}

void SiteDatabase::close() {
    // A group still open here commits nothing: closing the handle rolls it back.
    if (m_groupDepth > 0)
        m_groupBroken = true;
    m_connection.reset();
    m_upgraded = false;
    m_historyStreaks = false;
}

bool SiteDatabase::isConnected() const {
    return m_connection != nullptr;
}

void SiteDatabase::ensureConnected() {
    if (m_connection)
        return;
    if (m_file.empty())
        throw Error("数据库未连接：没有指定数据库文件");
    m_connection = sqlite::Connection::open(m_file, m_busyTimeoutMs);
    upgradeSchema();
}

sqlite::Connection& SiteDatabase::connection() {
    if (!m_connection)
        throw Error("数据库未连接");
    return *m_connection;
}

void SiteDatabase::checkGroupAfterStatement() {
    if (m_groupDepth > 0 && !m_groupBroken && m_connection && m_connection->autocommit())
        groupLost();
}

int SiteDatabase::addGroupLostListener(std::function<void()> listener) {
    const int key = m_nextListenerKey++;
    m_groupLostListeners.emplace_back(key, std::move(listener));
    return key;
}

void SiteDatabase::removeGroupLostListener(int key) {
    std::erase_if(m_groupLostListeners, [key](const auto& entry) { return entry.first == key; });
}

void SiteDatabase::beginGroup() {
    if (m_groupDepth == 0) {
        // IMMEDIATE takes the write lock now, waiting for other programs, so that no write later
        // in the group can fail for a lock taken by a reader meanwhile.
        connection().exec("begin immediate");
        m_groupBroken = false;
    }
    ++m_groupDepth;
}

void SiteDatabase::endGroup(bool commit) {
    if (m_groupDepth == 0)
        return;
    if (--m_groupDepth > 0)
        return;
    if (m_groupBroken || !m_connection) {
        // Nothing left to commit: already rolled back (and reported) or the connection closed.
        m_groupBroken = false;
        return;
    }
    if (m_connection->autocommit()) {
        // SQLite ended the transaction on its own and no statement noticed (its error was
        // dropped): the writes since the group began are gone, which the caller must hear.
        groupLost();
        m_groupBroken = false;
        if (commit)
            throw Error("数据库撤销了写入（事务已被回滚）");
        return;
    }
    if (!commit) {
        m_connection->exec("rollback");
        return;
    }
    try {
        m_connection->exec("commit");
    } catch (const Error&) {
        // The writes cannot reach the file (a lock held past the timeout, a full disk): undo
        // them all, so that the file and the lists that follow it agree again.
        if (!m_connection->autocommit()) {
            try {
                m_connection->exec("rollback");
            } catch (const Error&) {
            }
        }
        groupLost();
        m_groupBroken = false;
        throw;
    }
}

void SiteDatabase::groupLost() {
    m_groupBroken = true;
    // A copy: a listener may remove itself.
    const auto listeners = m_groupLostListeners;
    for (const auto& [key, listener] : listeners)
        listener();
}

WriteGroup::WriteGroup(SiteDatabase& database) : m_database(&database) {
    database.beginGroup();
}

WriteGroup::~WriteGroup() {
    if (m_done)
        return;
    try {
        m_database->endGroup(true);
    } catch (const Error&) {
        // Reported to the group-lost listeners; a destructor cannot throw.
    }
}

void WriteGroup::commit() {
    if (m_done)
        return;
    m_done = true;
    m_database->endGroup(true);
}

OpenResult OpenSiteDatabase(SiteDatabase& AdoConn, const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / std::string(kSiteDatabaseFileName);
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return {OpenOutcome::Missing, std::string(kSiteDatabaseMissingMessage)};
    AdoConn.close();
    try {
        AdoConn.open(file);
    } catch (const Error&) {
        // The cause is not shown to the user; the list's open will try once more and report it.
        return {OpenOutcome::OpenFailed, std::string(kSiteDatabaseOpenFailedMessage)};
    }
    return {OpenOutcome::Opened, {}};
}

} // namespace ardentia
