#pragma once
// The site list as the console reads it: an immutable copy of siteinfo (a snapshot) with each
// site's query domain, its filing state and whether its last result was a change, that any number
// of requests filter, sort and page at once without touching the database. A list of 100,000
// sites answers a page in milliseconds.
//
// The catalog keeps the newest snapshot. It notices a change of the file by any program
// (SQLite's data_version) and builds the next snapshot on a thread of its own, while requests
// go on reading the one they have; a change made by the console itself is waited for
// (refreshNow), so that whoever made it reads it at once.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ardentia {
class SiteDatabase;
}

namespace ardentia::web {

// A site's filing state, as the summary counts and the list filters it (is_register).
enum class FilingState {
    Filed,       // "已备案"
    NotFiled,    // "未备案"
    UnderReview, // "审核中"
    Other,       // any other status the registry gave
    Unchecked,   // no status yet
};
inline constexpr int kFilingStateCount = 5;
std::string_view FilingStateName(FilingState state); // "filed", "not_filed", ...
std::optional<FilingState> FilingStateNamed(std::string_view name);
FilingState FilingStateOf(std::optional<std::string_view> isRegister);

// The thirteen columns of siteinfo (SiteColumn order), then the query domain.
inline constexpr int kDomainColumn = 13;
inline constexpr int kCatalogColumns = 14;
// The column named so in the API ("id", "sitename", ..., "domain"); -1 for none.
int CatalogColumnNamed(std::string_view name);
std::string_view CatalogColumnName(int column);

class SiteSnapshot {
public:
    // Reads every site of the database (the connection must be open). previous, when given,
    // lends the query domains of sites whose address did not change, and the sort orders it had
    // made are made again at once. Throws Error when the database refuses.
    static std::shared_ptr<const SiteSnapshot> build(SiteDatabase& database,
                                                     const SiteSnapshot* previous);
    // A snapshot of no sites.
    SiteSnapshot();

    std::size_t size() const { return m_rows.size(); }
    std::int64_t id(std::size_t row) const { return m_rows[row].id; }
    // column 0-12 (SiteColumn) or kDomainColumn; nullopt for no value.
    std::optional<std::string_view> value(std::size_t row, int column) const;
    FilingState state(std::size_t row) const { return m_rows[row].state; }
    bool changed(std::size_t row) const { return m_rows[row].changed; }
    // Name, address and sponsor, ASCII letters in lower case, one after another (the search).
    std::string_view searchText(std::size_t row) const;
    // For each row, whether its search text holds needle (already in lower case); one pass
    // over all the texts, which lie end to end.
    std::vector<std::uint8_t> searchMatches(std::string_view needle) const;
    // The row of a site; nullopt when the snapshot does not hold it.
    std::optional<std::size_t> rowOf(std::int64_t id) const;
    std::array<std::size_t, kFilingStateCount> stateCounts() const { return m_stateCounts; }
    // Every row in ascending order of the column (no value first, ties by id). Made at the first
    // call and kept; safe from any thread.
    const std::vector<std::uint32_t>& order(int column) const;

private:
    // Sorts rows in the column's ascending order (no value first, ties by id).
    void sortRows(std::vector<std::uint32_t>& rows, int column) const;
    // Whether row a comes before row b in the column's ascending order.
    bool before(std::uint32_t a, std::uint32_t b, int column) const;
    // Makes the column's order from the previous snapshot's; previousRow: each row's row there,
    // -1 for a new one.
    void reorder(int column, const SiteSnapshot& previous,
                 const std::vector<std::int32_t>& previousRow);

    struct Row {
        std::int64_t id = 0;
        // Offsets into m_text: column c spans [begin[c], begin[c + 1]).
        std::array<std::uint32_t, kCatalogColumns + 1> begin{};
        std::uint16_t nulls = 0; // bit c: column c has no value
        FilingState state = FilingState::Unchecked;
        bool changed = false;
    };
    std::vector<Row> m_rows; // in id order
    std::string m_text;
    // The search texts end to end, row r's from m_searchBegin[r] to m_searchBegin[r + 1], each
    // ended by a NUL so that no match runs from one into the next.
    std::string m_search;
    std::vector<std::uint32_t> m_searchBegin;
    std::array<std::size_t, kFilingStateCount> m_stateCounts{};
    mutable std::array<std::once_flag, kCatalogColumns> m_orderOnce;
    mutable std::array<std::vector<std::uint32_t>, kCatalogColumns> m_orders;
    mutable std::array<std::atomic<bool>, kCatalogColumns> m_ordered{};
};

// What a page of the list asks for.
struct SiteQuery {
    std::string search; // matched in name, address and sponsor, ASCII letters in any case
    std::optional<FilingState> state;
    bool changedOnly = false;
    int sortColumn = 0; // id
    bool descending = false;
    std::size_t offset = 0;
    std::size_t limit = 100;
};

struct SitePage {
    std::size_t total = 0;         // sites that match
    std::vector<std::size_t> rows; // those of the page, in order
};

SitePage SelectSites(const SiteSnapshot& snapshot, const SiteQuery& query);

class SiteCatalog {
public:
    // Nothing is read before the first current().
    explicit SiteCatalog(std::filesystem::path file);
    ~SiteCatalog();
    SiteCatalog(const SiteCatalog&) = delete;
    SiteCatalog& operator=(const SiteCatalog&) = delete;

    // The newest snapshot; when the file changed since it was read, the next one is being built.
    // The first call reads the file itself. Throws Error when the file cannot be read.
    std::shared_ptr<const SiteSnapshot> current();
    // A snapshot that holds every change committed before the call (the console's own writes).
    std::shared_ptr<const SiteSnapshot> refreshNow();

    // At most one background build starts within this time of the last one: a check storing
    // results all the time does not keep a core busy reading the list.
    static constexpr std::chrono::milliseconds kRebuildPause{1000};

private:
    std::int64_t dataVersion(); // of the probe connection; m_lock held
    void builder();

    const std::filesystem::path m_file;
    std::mutex m_lock;
    std::condition_variable m_wake;         // for the builder
    std::condition_variable m_built;        // for those who wait for a snapshot
    std::unique_ptr<SiteDatabase> m_probe;  // asked for data_version; m_lock held
    std::unique_ptr<SiteDatabase> m_reader; // reads the snapshots; the builder's own
    std::shared_ptr<const SiteSnapshot> m_snapshot;
    std::int64_t m_builtVersion = -1;     // the probe's data_version the snapshot was read after
    std::int64_t m_attemptedVersion = -1; // the same for the last build, failed or not
    std::int64_t m_wantedVersion = -1;    // the newest data_version seen
    std::uint64_t m_buildsStarted = 0;
    std::uint64_t m_buildsFinished = 0;
    bool m_urgent = false; // someone waits: build now, without the pause
    std::optional<std::string> m_buildError;
    bool m_quit = false;
    std::chrono::steady_clock::time_point m_lastBuild{};
    std::thread m_thread;
};

} // namespace ardentia::web
