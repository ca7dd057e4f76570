/*
 * Serialises changes to the site list under one mutex: the database is opened lazily and kept
 * across calls, while each call builds, refreshes and closes its own list.
 */
#include "web/SiteWriter.h"

#include "store/Sqlite.h"
#include "text/Error.h"
#include "web/DatabasePool.h"

namespace ardentia::web {

SiteWriter::SiteWriter(std::filesystem::path file) : m_file(std::move(file)) {}

void SiteWriter::change(
    const std::function<void(SiteDataset& list, SiteDatabase& database)>& change) {
    std::lock_guard lock(m_lock);
    // Opened on the first change, or again after a failed change discarded it.
    if (!m_database)
        m_database = OpenConsoleDatabase(m_file);
    SiteDataset list(*m_database);
    try {
        list.RefreshSiteList();
        change(list, *m_database);
    } catch (...) {
        list.close();
        // A connection left in a transaction is not used again.
        if (!m_database->connection().autocommit())
            m_database.reset();
        throw;
    }
    list.close();
}

} // namespace ardentia::web
