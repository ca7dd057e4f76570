/*
 * Opens the site database for the command-line tool and reports on standard error the one-time
 * folding of an earlier history into streaks, which the database may run inside open.
 * OpenSiteDatabaseFile checks that the file exists and hooks a shared FoldReport into the
 * database's fold listener before opening. After the open it warns when a fold is still pending
 * and no failure was already told. OpenSites opens the database this way and then refreshes the
 * site list, and moveToId finds a row by id. ExecutableDir takes the program's folder from
 * /proc/self/exe.
 */
#include "cli/CliSupport.h"

#include "text/Error.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace ardentia::cli {

namespace {

// Tells on standard error while the history of a file of an earlier version is folded into
// streaks: a line when it begins, how far it got (one line kept up to date on a terminal, a line
// each further tenth into a pipe or a log), and how it ended.
class FoldReport {
public:
    // m_terminal chooses the progress form: on a terminal one line is rewritten in place,
    // otherwise a line is printed only at each new tenth.
    explicit FoldReport(std::filesystem::path file)
        : m_file(std::move(file)), m_terminal(::isatty(STDERR_FILENO) != 0) {}

    // Began resets the clock and the tenths told, so a second fold at a reconnection is reported
    // from zero.
    void operator()(const HistoryFoldProgress& progress) {
        using Stage = HistoryFoldProgress::Stage;
        switch (progress.stage) {
        case Stage::Began:
            m_began = std::chrono::steady_clock::now();
            m_tenthsTold = 0;
            std::fprintf(stderr,
                         "korvane-cli: folding the history of %s into streaks of equal results "
                         "(%lld rows, once for this version; the file stays as it was until it "
                         "is done)\n",
                         m_file.c_str(), static_cast<long long>(progress.rowsTotal));
            break;
        case Stage::Working: {
            // For example, 2,500 of 10,000 rows gives 25; a total of 0 counts as 100 so there is
            // no division by zero.
            const long long percent =
                progress.rowsTotal > 0 ? progress.rowsRead * 100 / progress.rowsTotal : 100;
            if (m_terminal) {
                // The carriage return goes back to the line start and "\033[K" erases what is
                // left, so a shorter text leaves no old digits behind.
                std::fprintf(stderr,
                             "\rkorvane-cli: folding the history: %lld of %lld rows read "
                             "(%lld %%)\033[K",
                             static_cast<long long>(progress.rowsRead),
                             static_cast<long long>(progress.rowsTotal), percent);
                m_lineOpen = true;
            } else if (percent / 10 > m_tenthsTold) {
                m_tenthsTold = percent / 10;
                std::fprintf(stderr, "korvane-cli: folding the history: %lld of %lld rows read\n",
                             static_cast<long long>(progress.rowsRead),
                             static_cast<long long>(progress.rowsTotal));
            }
            break;
        }
        case Stage::Finished: {
            // Clears an open progress line so the closing message starts at the beginning of a
            // line instead of after the progress text.
            endLine();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
            std::fprintf(stderr, "korvane-cli: history folded: %lld rows kept as %lld (%.1f s)\n",
                         static_cast<long long>(progress.rowsTotal),
                         static_cast<long long>(progress.rowsKept), seconds);
            break;
        }
        case Stage::Failed:
            endLine();
            // Remembered so that OpenSiteDatabaseFile does not print a second warning about the
            // same unfolded history.
            m_failedTold = true;
            std::fprintf(stderr,
                         "korvane-cli: warning: the history of %s was not folded (%s); it is used "
                         "as it is and folded at a later open\n",
                         m_file.c_str(), progress.reason.c_str());
            break;
        }
        // Flushed after each stage so that the progress shows at once.
        std::fflush(stderr);
    }

    bool failedTold() const { return m_failedTold; }

private:
    void endLine() {
        if (m_lineOpen)
            std::fputs("\r\033[K", stderr);
        m_lineOpen = false;
    }

    std::filesystem::path m_file;
    bool m_terminal;
    bool m_lineOpen = false;
    bool m_failedTold = false;
    long long m_tenthsTold = 0;
    std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
};

} // namespace

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running executable; when it cannot be read, an Error
    // is thrown instead of returning an empty path.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("cannot find the program's own folder: " + ec.message());
    return exe.parent_path();
}

void OpenSiteDatabaseFile(SiteDatabase& database, const std::filesystem::path& file) {
    std::error_code ec;
    // With an error code, a failed check returns false, so a path that cannot be inspected gets
    // the same "no site database" message.
    if (!std::filesystem::exists(file, ec))
        throw Error("no site database at " + file.string() +
                    " (make an empty one with: korvane-cli init FILE)");
    // The fold of an earlier history happens inside open() (and again at a reconnection that
    // meets one still unfolded).
    auto report = std::make_shared<FoldReport>(file);
    database.setHistoryFoldListener(
        [report](const HistoryFoldProgress& progress) { (*report)(progress); });
    try {
        // The listener is set first because the fold runs inside open().
        database.open(file);
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
    // A pending fold with no Failed report was not attempted, so it is warned about here; a failed
    // fold was already warned about by the report.
    if (database.historyFoldPending() && !report->failedTold())
        std::fprintf(stderr,
                     "korvane-cli: warning: the history of %s is of an earlier version and cannot "
                     "be folded into streaks now (the file is read-only or another program holds "
                     "its lock); it is used as it is and folded at a later open\n",
                     file.c_str());
}

OpenSites::OpenSites(const std::filesystem::path& file) {
    // m_list is built over m_database, so it is refreshed only after the database is open.
    OpenSiteDatabaseFile(m_database, file);
    try {
        m_list.RefreshSiteList();
    } catch (const Error& e) {
        throw Error("cannot open the site database " + file.string() + ": " + e.what());
    }
}

void OpenSites::moveToId(std::int64_t id) {
    // A linear scan: the first row with the id becomes current, and an Error is thrown when no row
    // matches.
    for (int row = 0; row < m_list.rowCount(); ++row) {
        if (m_list.idAt(row) == id) {
            m_list.moveTo(row);
            return;
        }
    }
    throw Error("no site with id " + std::to_string(id));
}

} // namespace ardentia::cli
