/*
 * Lends site-database connections to request threads. lease takes a free connection under the lock
 * or opens a new one outside it, and a Lease's destructor hands its connection back through
 * giveBack. giveBack keeps it only while it is connected and in autocommit mode. The pool has no
 * upper bound.
 */
#include "web/DatabasePool.h"

#include "store/Sqlite.h"
#include "text/Error.h"

namespace ardentia::web {

std::unique_ptr<SiteDatabase> OpenConsoleDatabase(const std::filesystem::path& file) {
    auto database = std::make_unique<SiteDatabase>();
    database->open(file);
    // A negative cache_size is in KiB in SQLite, so about 2 MiB per connection.
    database->connection().exec("pragma cache_size = -2048");
    return database;
}

DatabasePool::DatabasePool(std::filesystem::path file) : m_file(std::move(file)) {}

DatabasePool::~DatabasePool() = default;

DatabasePool::Lease::Lease(DatabasePool& pool, std::unique_ptr<SiteDatabase> database)
    : m_pool(&pool), m_database(std::move(database)) {}

DatabasePool::Lease::~Lease() {
    // A moved-from lease holds null, so only the lease still owning the connection gives it back.
    if (m_database)
        m_pool->giveBack(std::move(m_database));
}

DatabasePool::Lease DatabasePool::lease() {
    {
        std::lock_guard lock(m_lock);
        if (!m_free.empty()) {
            auto database = std::move(m_free.back());
            m_free.pop_back();
            return Lease(*this, std::move(database));
        }
    }
    // Opened outside the lock, so a slow open does not hold up other leases; Error propagates to
    // the caller.
    return Lease(*this, OpenConsoleDatabase(m_file));
}

void DatabasePool::giveBack(std::unique_ptr<SiteDatabase> database) {
    // A connection left inside a transaction (a handler that failed half-way) is not lent again.
    try {
        // A connection turned away here is destroyed with its unique_ptr on return.
        if (!database->isConnected() || !database->connection().autocommit())
            return;
    } catch (const Error&) {
        return;
    }
    std::lock_guard lock(m_lock);
    m_free.push_back(std::move(database));
}

} // namespace ardentia::web
