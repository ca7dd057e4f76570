#include "cli/CliSupport.h"

#include "text/Error.h"

#include <system_error>

namespace ardentia::cli {

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("cannot find the program's own folder: " + ec.message());
    return exe.parent_path();
}

void OpenSiteDatabaseFile(SiteDatabase& database, const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw Error("no site database at " + file.string() +
                    " (make an empty one with: korvane-cli init FILE)");
    try {
        database.open(file);
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
}

OpenSites::OpenSites(const std::filesystem::path& file) {
    OpenSiteDatabaseFile(m_database, file);
    try {
        m_list.RefreshSiteList();
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
}

void OpenSites::moveToId(std::int64_t id) {
    for (int row = 0; row < m_list.rowCount(); ++row) {
        if (m_list.idAt(row) == id) {
            m_list.moveTo(row);
            return;
        }
    }
    throw Error("no site with id " + std::to_string(id));
}

} // namespace ardentia::cli
