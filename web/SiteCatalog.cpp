/*
 * Keeps an in-memory copy of the siteinfo table and answers list pages from it.
 * SiteSnapshot::build reads every row once into one buffer of column texts and one buffer of
 * lower-cased search texts. Where a row's address or column value is unchanged, it reuses the
 * previous snapshot's query domains and sort orders. SelectSites filters a snapshot by search
 * text, state and changed flag, then pages it in a column's order. SiteCatalog runs a builder
 * thread: current() compares SQLite's data_version on a probe connection with the newest version
 * wanted and wakes the builder, while refreshNow() waits on m_lock until a build that began after
 * the call has finished.
 */
#include "web/SiteCatalog.h"

#include "check/SiteAddress.h"
#include "store/SiteDatabase.h"
#include "store/SiteHistory.h"
#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace ardentia::web {
namespace {

// Indexed by FilingState's integer value, so the order must stay Filed, NotFiled, UnderReview,
// Other, Unchecked; FilingStateNamed searches the same table the other way.
constexpr std::array<std::string_view, kFilingStateCount> kStateNames = {
    "filed", "not_filed", "under_review", "other", "unchecked"};

// Rows are read by name: a table of another column order reads the same.
constexpr std::string_view kSelectSql =
    "select id, sitename, siteurl, sitedesc, state, checkdate, sponsor, licence_no, sitename_ba, "
    "siteurl_ba, is_register, siteIP, siteAddr from siteinfo order by id";

// The connections of the console read; the list itself is held in the snapshot, so SQLite's own
// page cache needs to be small.
constexpr std::string_view kSmallCacheSql = "pragma cache_size = -2048";

// Only ASCII A–Z is lowered; every other byte, including UTF-8 sequences, is copied as is, so
// "ABC站" becomes "abc站". Needle and texts both pass through here, so the search ignores case only
// for ASCII letters.
void AppendLower(std::string& out, std::string_view text) {
    for (const char c : text)
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Has no bounds check: state must be one of the five values.
std::string_view FilingStateName(FilingState state) {
    return kStateNames[static_cast<int>(state)];
}

std::optional<FilingState> FilingStateNamed(std::string_view name) {
    for (int i = 0; i < kFilingStateCount; ++i)
        if (kStateNames[i] == name)
            return static_cast<FilingState>(i);
    return std::nullopt;
}

// An empty string counts as Unchecked, like a null; any text other than the three known ones gives
// Other.
FilingState FilingStateOf(std::optional<std::string_view> isRegister) {
    if (!isRegister || isRegister->empty())
        return FilingState::Unchecked;
    if (*isRegister == "已备案")
        return FilingState::Filed;
    if (*isRegister == "未备案")
        return FilingState::NotFiled;
    if (*isRegister == "审核中")
        return FilingState::UnderReview;
    return FilingState::Other;
}

// "domain" is checked before the siteinfo names and maps to kDomainColumn (13). The -1 result is
// what ListSites turns into a 400.
int CatalogColumnNamed(std::string_view name) {
    if (name == "domain")
        return kDomainColumn;
    for (int c = 0; c < kSiteColumnCount; ++c)
        if (kSiteColumns[c].name == name)
            return c;
    return -1;
}

// column must lie in 0..kDomainColumn; no range check is made.
std::string_view CatalogColumnName(int column) {
    return column == kDomainColumn ? std::string_view("domain") : kSiteColumns[column].name;
}

SiteSnapshot::SiteSnapshot() = default;

// A null column's bit is set in nulls, and its span is empty. Column c runs from begin[c] to
// begin[c+1], so the domain column ends at begin[kCatalogColumns], which build sets after the
// domain text.
std::optional<std::string_view> SiteSnapshot::value(std::size_t row, int column) const {
    const Row& r = m_rows[row];
    if (r.nulls & (1u << column))
        return std::nullopt;
    return std::string_view(m_text).substr(r.begin[column], r.begin[column + 1] - r.begin[column]);
}

// The -1 leaves out the row's closing NUL: with begins 0 and 10, the text is 9 bytes.
std::string_view SiteSnapshot::searchText(std::size_t row) const {
    return std::string_view(m_search).substr(m_searchBegin[row],
                                             m_searchBegin[row + 1] - m_searchBegin[row] - 1);
}

// An empty needle matches every row. A needle holding a NUL matches none, because a NUL only ever
// ends a row and such a match would cross into the next row.
std::vector<std::uint8_t> SiteSnapshot::searchMatches(std::string_view needle) const {
    if (needle.empty())
        return std::vector<std::uint8_t>(m_rows.size(), 1);
    std::vector<std::uint8_t> matches(m_rows.size(), 0);
    if (needle.find('\0') != std::string_view::npos)
        return matches;
    // One pass of glibc's memmem (quicker than a search character by character); after a match
    // the search goes on at the next row, whose number is found by walking on from the last one.
    const char* const all = m_search.data();
    std::size_t from = 0;
    std::size_t row = 0;
    // Each memmem call starts at a later offset, so found positions only grow and row only walks
    // forward: the whole search is one pass over m_search.
    while (from < m_search.size()) {
        const void* found =
            ::memmem(all + from, m_search.size() - from, needle.data(), needle.size());
        if (!found)
            break;
        const auto at = static_cast<std::uint32_t>(static_cast<const char*>(found) - all);
        // m_searchBegin has size()+1 entries, and the last equals m_search.size(), which is
        // greater than any found offset, so this walk stops inside the table.
        while (m_searchBegin[row + 1] <= at)
            ++row;
        matches[row] = 1;
        from = m_searchBegin[row + 1]; // the rest of this row's text says nothing more
    }
    return matches;
}

// The binary search relies on m_rows being in id order, which kSelectSql's "order by id" gives.
std::optional<std::size_t> SiteSnapshot::rowOf(std::int64_t id) const {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                     [](const Row& row, std::int64_t key) { return row.id < key; });
    if (at == m_rows.end() || at->id != id)
        return std::nullopt;
    return static_cast<std::size_t>(at - m_rows.begin());
}

const std::vector<std::uint32_t>& SiteSnapshot::order(int column) const {
    // call_once builds each column's order once, even when several requests ask at the same time.
    // Column 0 is the identity, since rows already lie in id order.
    std::call_once(m_orderOnce[column], [&] {
        std::vector<std::uint32_t>& order = m_orders[column];
        order.resize(m_rows.size());
        std::iota(order.begin(), order.end(), 0u);
        if (column != 0)
            sortRows(order, column);
        // m_ordered tells the next build which orders were asked for, so that build can carry them
        // over in reorder.
        m_ordered[column] = true;
    });
    return m_orders[column];
}

std::shared_ptr<const SiteSnapshot> SiteSnapshot::build(SiteDatabase& database,
                                                        const SiteSnapshot* previous) {
    auto snapshot = std::make_shared<SiteSnapshot>();
    sqlite::Connection& connection = database.connection();

    // Sorted here so that the binary_search for each row below can find whether that site changed.
    std::vector<std::int64_t> changed = SiteHistory::ChangedSites(database);
    std::sort(changed.begin(), changed.end());

    std::size_t expected = 0;
    {
        // The count only sizes the reserves: rows are added per step, so a count that differs from
        // the rows read costs only a reallocation. A negative count is clamped to 0.
        auto& count = connection.cached("select count(*) from siteinfo");
        count.reset();
        if (count.step())
            expected = static_cast<std::size_t>(std::max<std::int64_t>(count.columnInt64(0), 0));
        count.reset();
    }
    snapshot->m_rows.reserve(expected);
    snapshot->m_searchBegin.reserve(expected + 1);
    if (previous) {
        // A sixteenth of extra room allows for the list having grown since the previous snapshot.
        snapshot->m_text.reserve(previous->m_text.size() + previous->m_text.size() / 16);
        snapshot->m_search.reserve(previous->m_search.size() + previous->m_search.size() / 16);
    }

    auto& select = connection.cached(kSelectSql);
    // The cached statement is reset before use, after the loop and in the catch, so it is never
    // left part-way through for the next build.
    select.reset();
    // Both snapshots are in id order, so before only moves forward: matching rows to previous rows
    // costs one merge-like pass.
    std::size_t before = 0; // the previous snapshot's row at or after the current id
    // For each row, the previous snapshot's row of the same site; -1 for a new site.
    std::vector<std::int32_t> previousRow;
    if (previous)
        previousRow.reserve(expected);
    std::string& text = snapshot->m_text;
    try {
        while (select.step()) {
            Row row;
            row.id = select.columnInt64(0);
            for (int c = 0; c < kSiteColumnCount; ++c) {
                // The start offset is recorded before anything is appended, so a null column gets
                // an empty span. Column 0 is stored as the decimal text of the id read as an
                // integer.
                row.begin[c] = static_cast<std::uint32_t>(text.size());
                const auto value = select.columnText(c);
                if (!value)
                    row.nulls |= static_cast<std::uint16_t>(1u << c);
                else if (c == 0)
                    text += std::to_string(row.id);
                else
                    text += *value;
            }
            // The query domain: the previous snapshot's when the address is the same.
            row.begin[kDomainColumn] = static_cast<std::uint32_t>(text.size());
            const auto address = select.columnText(static_cast<int>(SiteColumn::sitedesc));
            bool known = false;
            if (previous) {
                while (before < previous->m_rows.size() && previous->m_rows[before].id < row.id)
                    ++before;
                previousRow.push_back(before < previous->m_rows.size() &&
                                              previous->m_rows[before].id == row.id
                                          ? static_cast<std::int32_t>(before)
                                          : -1);
                // The previous domain is reused only for the same id with the same sitedesc; two
                // nulls compare equal as optionals, so they count as the same address too.
                if (before < previous->m_rows.size() && previous->m_rows[before].id == row.id &&
                    previous->value(before, static_cast<int>(SiteColumn::sitedesc)) == address) {
                    const auto domain = previous->value(before, kDomainColumn);
                    if (domain)
                        text += *domain;
                    else
                        row.nulls |= static_cast<std::uint16_t>(1u << kDomainColumn);
                    known = true;
                }
            }
            if (!known) {
                // An empty derived domain is recorded as null, so a missing address and an address
                // that gives no domain look the same.
                const std::string domain = address ? DeriveQueryDomain(*address) : std::string();
                if (domain.empty())
                    row.nulls |= static_cast<std::uint16_t>(1u << kDomainColumn);
                text += domain;
            }
            // Closes the domain span; it is also the end of the row's text.
            row.begin[kCatalogColumns] = static_cast<std::uint32_t>(text.size());
            std::string& search = snapshot->m_search;
            // Layout is name, newline, address, newline, sponsor, NUL. Name "Ab", address "x.cn"
            // and a null sponsor give "ab\nx.cn\n\0".
            snapshot->m_searchBegin.push_back(static_cast<std::uint32_t>(search.size()));
            AppendLower(search,
                        select.columnText(static_cast<int>(SiteColumn::sitename)).value_or(""));
            search += '\n';
            AppendLower(search, address.value_or(""));
            search += '\n';
            AppendLower(search,
                        select.columnText(static_cast<int>(SiteColumn::sponsor)).value_or(""));
            search += '\0';

            row.state = FilingStateOf(select.columnText(static_cast<int>(SiteColumn::is_register)));
            row.changed = std::binary_search(changed.begin(), changed.end(), row.id);
            // The counts follow the rows read, so they always sum to size().
            ++snapshot->m_stateCounts[static_cast<int>(row.state)];
            snapshot->m_rows.push_back(row);
        }
    } catch (...) {
        select.reset();
        throw;
    }
    select.reset();
    snapshot->m_searchBegin.push_back(static_cast<std::uint32_t>(snapshot->m_search.size()));
    // Offsets were stored as uint32 while reading; this check throws before a snapshot whose
    // offsets may have wrapped is returned.
    if (text.size() > UINT32_MAX || snapshot->m_search.size() > UINT32_MAX)
        throw Error("网站列表过大");
    // The orders that were asked of the previous snapshot are made before this one is handed
    // out, from the previous ones: only the sites that are new or changed in the column are
    // sorted, and merged with the others, whose order stays.
    if (previous)
        for (int c = 1; c < kCatalogColumns; ++c)
            if (previous->m_ordered[c])
                snapshot->reorder(c, *previous, previousRow);
    return snapshot;
}

void SiteSnapshot::sortRows(std::vector<std::uint32_t>& rows, int column) const {
    // The texts are taken out first, so that the sort compares them without going through the
    // rows: going through them cost a cache miss a comparison.
    struct Key {
        std::string_view text;
        std::uint32_t row;
        bool null;
    };
    // Each key holds a view into m_text, so the comparisons read the texts without going back to
    // the rows.
    std::vector<Key> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = value(rows[i], column);
        keys[i] = {text.value_or(std::string_view()), rows[i], !text.has_value()};
    }
    // Rows are in id order, so the row number breaks ties by id.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // A null sorts before any text, including the empty text.
        if (a.null != b.null)
            return a.null;
        if (const int c = a.text.compare(b.text); c != 0)
            return c < 0;
        return a.row < b.row;
    });
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].row;
}

// Must agree with sortRows's comparator, because std::merge in reorder combines a list sorted by
// one with a list sorted by the other.
bool SiteSnapshot::before(std::uint32_t a, std::uint32_t b, int column) const {
    const auto x = value(a, column), y = value(b, column);
    if (x.has_value() != y.has_value())
        return !x.has_value();
    if (x && *x != *y)
        return *x < *y;
    return a < b; // rows are in id order: ties go by id
}

void SiteSnapshot::reorder(int column, const SiteSnapshot& previous,
                           const std::vector<std::int32_t>& previousRow) {
    const std::size_t size = m_rows.size();
    // currentRow maps each previous row to its row here. It stays -1 for a site that was deleted
    // or whose value in the column changed.
    std::vector<std::int32_t> currentRow(previous.size(), -1);
    std::vector<std::uint32_t> moved; // rows new, or whose value in the column changed
    for (std::size_t row = 0; row < size; ++row) {
        const std::int32_t was = previousRow[row];
        // A row keeps its place only if it existed before and its value is equal, null included.
        // Any other row is re-sorted.
        if (was >= 0 && previous.value(static_cast<std::size_t>(was), column) == value(row, column))
            currentRow[static_cast<std::size_t>(was)] = static_cast<std::int32_t>(row);
        else
            moved.push_back(static_cast<std::uint32_t>(row));
    }
    sortRows(moved, column);
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return before(a, b, column); };
    // The others keep their order: rows keep theirs, so ties by id come out the same.
    std::vector<std::uint32_t> kept;
    kept.reserve(size - moved.size());
    // Walking the previous order and mapping each row keeps it sorted here too: the values are the
    // same, and rows stay in id order, so ties keep their order.
    for (const std::uint32_t was : previous.order(column))
        if (const std::int32_t row = currentRow[was]; row >= 0)
            kept.push_back(static_cast<std::uint32_t>(row));
    std::vector<std::uint32_t>& order = m_orders[column];
    order.resize(size);
    // For example, kept r0 ("a") and r2 ("c") with moved r1 ("b") merge into r0, r1, r2.
    std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(), order.begin(), less);
    // The empty call marks the flag done, so a later order() returns the merged vector instead of
    // sorting again.
    std::call_once(m_orderOnce[column], [] {});
    m_ordered[column] = true;
}

SitePage SelectSites(const SiteSnapshot& snapshot, const SiteQuery& query) {
    SitePage page;
    std::string needle;
    AppendLower(needle, query.search);
    const bool filtered = !needle.empty() || query.state || query.changedOnly;
    const std::size_t size = snapshot.size();
    // A null order stands for sorting by id, where a position is its own row.
    const std::vector<std::uint32_t>* order =
        query.sortColumn == 0 ? nullptr : &snapshot.order(query.sortColumn);

    if (!filtered) {
        // Without filters, position i is read backwards when descending: size 5, offset 1, limit 2
        // and descending give positions 3 and 2.
        page.total = size;
        for (std::size_t i = query.offset; i < size && page.rows.size() < query.limit; ++i) {
            const std::size_t at = query.descending ? size - 1 - i : i;
            page.rows.push_back(order ? (*order)[at] : at);
        }
        return page;
    }
    // Which rows match, found in row order (the texts lie end to end), then taken in the sort's
    // order: a walk through 100,000 rows in another order than they lie costs more than the
    // search itself.
    std::vector<std::uint8_t> matches = snapshot.searchMatches(needle);
    // State and changed filters only clear matches, so they cost one pass in row order.
    for (std::size_t row = 0; row < size; ++row)
        if (matches[row] && ((query.state && snapshot.state(row) != *query.state) ||
                             (query.changedOnly && !snapshot.changed(row))))
            matches[row] = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = query.descending ? size - 1 - i : i;
        const std::size_t row = order ? (*order)[at] : at;
        if (!matches[row])
            continue;
        // total counts every match; a row is taken once offset matches have gone by, while the
        // page has room. With offset 2 and limit 1, the third match is taken.
        if (page.total >= query.offset && page.rows.size() < query.limit)
            page.rows.push_back(row);
        ++page.total;
    }
    return page;
}

SiteCatalog::SiteCatalog(std::filesystem::path file) : m_file(std::move(file)) {
    // The builder starts at once but waits, because wanted and attempted are both -1 and nobody is
    // urgent.
    m_thread = std::thread([this] { builder(); });
}

SiteCatalog::~SiteCatalog() {
    {
        std::lock_guard lock(m_lock);
        // m_quit is set under the lock so the builder cannot miss it between its check and its
        // wait.
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::int64_t SiteCatalog::dataVersion() {
    // The probe is opened on first use. Its data_version changes when another connection commits
    // to the file, which is what reveals outside writes.
    if (!m_probe) {
        auto probe = std::make_unique<SiteDatabase>();
        probe->open(m_file);
        probe->connection().exec(kSmallCacheSql);
        m_probe = std::move(probe);
    }
    auto& statement = m_probe->connection().cached("pragma data_version");
    statement.reset();
    std::int64_t version = 0;
    if (statement.step())
        version = statement.columnInt64(0);
    statement.reset();
    return version;
}

std::shared_ptr<const SiteSnapshot> SiteCatalog::current() {
    std::unique_lock lock(m_lock);
    // With no snapshot yet, the first caller waits in refreshNow. Later callers get the current
    // snapshot even when it is stale; they only raise the wanted version and wake the builder.
    if (!m_snapshot) {
        lock.unlock();
        return refreshNow();
    }
    const std::int64_t version = dataVersion();
    if (version > m_wantedVersion) {
        m_wantedVersion = version;
        m_wake.notify_all();
    }
    return m_snapshot;
}

std::shared_ptr<const SiteSnapshot> SiteCatalog::refreshNow() {
    std::unique_lock lock(m_lock);
    const std::int64_t version = dataVersion();
    // Already up to date: no build and no wait.
    if (m_snapshot && m_builtVersion >= version)
        return m_snapshot;
    m_wantedVersion = std::max(m_wantedVersion, version);
    m_urgent = true;
    m_wake.notify_all();
    // A build that began before the change does not hold it: wait for one that began after.
    const std::uint64_t startedBefore = m_buildsStarted;
    m_built.wait(lock, [&] {
        return m_quit || (m_buildsFinished > startedBefore && m_attemptedVersion >= version);
    });
    // Reached on quit, or when the build failed; the build's error is used when there is one.
    if (m_builtVersion < version || !m_snapshot)
        throw Error(m_buildError.value_or("无法读取网站列表"));
    return m_snapshot;
}

void SiteCatalog::builder() {
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        // Idles while nothing newer than the last attempt is wanted and nobody waits.
        if (m_wantedVersion <= m_attemptedVersion && !m_urgent) {
            m_wake.wait(lock);
            continue;
        }
        const auto earliest = m_lastBuild + kRebuildPause;
        // Background builds are spaced by kRebuildPause; a waiter's urgent request skips the
        // pause.
        if (!m_urgent && std::chrono::steady_clock::now() < earliest) {
            m_wake.wait_until(lock, earliest);
            continue;
        }
        m_urgent = false;
        std::int64_t version = 0;
        try {
            // The version is read under the lock before the build. A commit landing during the
            // build raises data_version past the recorded value, so a later check starts another
            // build.
            version = dataVersion();
        } catch (const Error& e) {
            m_buildError = e.what();
            // A probe failure still counts as a finished attempt at the wanted version, so
            // refreshNow waiters wake and throw instead of waiting for ever.
            m_attemptedVersion = m_wantedVersion;
            ++m_buildsStarted;
            ++m_buildsFinished;
            m_built.notify_all();
            continue;
        }
        ++m_buildsStarted;
        // Holding previous keeps it alive while build reads it without the lock.
        std::shared_ptr<const SiteSnapshot> previous = m_snapshot;
        // The lock is released for the build, so current() keeps answering with the old snapshot
        // meanwhile.
        lock.unlock();

        std::shared_ptr<const SiteSnapshot> next;
        std::optional<std::string> error;
        try {
            // m_reader is touched only by this thread. It is dropped on failure, so the next build
            // opens a fresh connection.
            if (!m_reader) {
                auto reader = std::make_unique<SiteDatabase>();
                reader->open(m_file);
                reader->connection().exec(kSmallCacheSql);
                m_reader = std::move(reader);
            }
            next = SiteSnapshot::build(*m_reader, previous.get());
        } catch (const std::exception& e) {
            error = e.what();
            m_reader.reset();
        }
        // Dropped before relocking: if no request still holds the old snapshot, it is freed here,
        // outside the lock.
        previous.reset();

        lock.lock();
        if (next) {
            m_snapshot = std::move(next);
            m_builtVersion = version;
            m_buildError.reset();
        } else {
            m_buildError = error;
        }
        // max keeps m_attemptedVersion from going backwards.
        m_attemptedVersion = std::max(m_attemptedVersion, version);
        ++m_buildsFinished;
        m_lastBuild = std::chrono::steady_clock::now();
        m_built.notify_all();
    }
    // Wakes any refreshNow waiter on quit, so it sees m_quit and throws.
    m_built.notify_all();
}

} // namespace ardentia::web
