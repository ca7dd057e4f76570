#pragma once
// What every korvane-cli command shares: the global options, the error kinds that decide the exit
// status, and the open site database.

#include "settings/UserSettings.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ardentia::cli {

struct GlobalOptions {
    std::filesystem::path db;   // SiteDB.dll
    std::filesystem::path ipdb; // QQWry.Dat
    std::string registry;       // HOST[:PORT] of the filing registry
    // The user's settings file over the defaults; the flags above override what they name.
    UserSettings settings;
};

// A command line that is well-formed for the parser but asks for nothing sensible: exit status 2
// with the usage text, like the parser's own errors.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of the running executable, where the data files lie by default.
std::filesystem::path ExecutableDir();

// Opens the site database file (without reading its list). Error naming the file when it is
// missing, is no site database or cannot be read. The fold of a history of an earlier version,
// which the first open by this version does, is told on standard error while it works, and a
// history that cannot be folded now (a read-only or locked file) with a warning.
void OpenSiteDatabaseFile(SiteDatabase& database, const std::filesystem::path& file);

// The site database and its list, open. Error (with the database's message) when the file is
// missing, is no site database or cannot be read.
class OpenSites {
public:
    explicit OpenSites(const std::filesystem::path& file);
    SiteDatabase& database() { return m_database; }
    SiteDataset& list() { return m_list; }
    // Makes the record with this id current; Error when there is none.
    void moveToId(std::int64_t id);

private:
    SiteDatabase m_database;
    SiteDataset m_list{m_database};
};

} // namespace ardentia::cli
