#pragma once
// The console's connections to the site database: a connection serves one thread at a time, so
// each request borrows one for its length and gives it back. They are opened as they are first
// needed and kept; their page caches are small (the list itself lives in the catalog).

#include "store/SiteDatabase.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace ardentia::web {

class DatabasePool {
public:
    explicit DatabasePool(std::filesystem::path file);
    ~DatabasePool();

    class Lease {
    public:
        Lease(DatabasePool& pool, std::unique_ptr<SiteDatabase> database);
        ~Lease();
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        SiteDatabase& operator*() const { return *m_database; }
        SiteDatabase* operator->() const { return m_database.get(); }

    private:
        DatabasePool* m_pool;
        std::unique_ptr<SiteDatabase> m_database;
    };

    // A connection for this thread's use until the lease ends. Throws Error when the file cannot
    // be opened.
    Lease lease();

private:
    friend class Lease;
    void giveBack(std::unique_ptr<SiteDatabase> database);

    const std::filesystem::path m_file;
    std::mutex m_lock;
    std::vector<std::unique_ptr<SiteDatabase>> m_free;
};

// Opens a connection of the console's (a small page cache). Throws Error.
std::unique_ptr<SiteDatabase> OpenConsoleDatabase(const std::filesystem::path& file);

} // namespace ardentia::web
