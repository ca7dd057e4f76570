#pragma once
// The console's changes to the site list, one at a time, through the list (SiteDataset) and its
// rules, as the desktop program and korvane-cli make them. The list is read fresh for each change
// and let go after it: the console keeps no second copy of a long list in memory.

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"

#include <filesystem>
#include <functional>
#include <mutex>

namespace ardentia::web {

class SiteWriter {
public:
    explicit SiteWriter(std::filesystem::path file);

    // Runs change with the list open (its first record current) under the writer's lock; a
    // record change leaves pending is dropped afterwards, and the list is closed. What change
    // throws goes on.
    void change(const std::function<void(SiteDataset& list, SiteDatabase& database)>& change);

private:
    const std::filesystem::path m_file;
    std::mutex m_lock;
    std::unique_ptr<SiteDatabase> m_database;
};

} // namespace ardentia::web
