// The list's rows: packed in memory, read from the file whole or one record again.
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteDatasetInternal.h"
#include "store/SiteTableCheck.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>
#include <string>

namespace ardentia {

// Column texts lie end to end in text, and column c runs from end[c-1] (or 0) to end[c]. For
// example, "7", NULL, "ab" packs to text "7ab" with end 1, 1, 3 and nulls bit 1 set, so column 2
// reads "ab" from offset 1 to 3.
std::optional<std::string_view> SiteDataset::PackedRow::get(int column) const {
    // A NULL column adds no text and has an empty span, so only this bit tells NULL apart from an
    // empty text.
    if (nulls & (1u << column))
        return std::nullopt;
    const std::uint32_t begin = column == 0 ? 0 : end[column - 1];
    return std::string_view(text).substr(begin, end[column] - begin);
}

// The views point into values only for this call; the other pack copies their texts into the row.
SiteDataset::PackedRow SiteDataset::pack(std::int64_t id, const Values& values) {
    Views views;
    for (int c = 0; c < kSiteColumnCount; ++c)
        if (values[c])
            views[c] = std::string_view(*values[c]);
    return pack(id, views);
}

SiteDataset::PackedRow SiteDataset::pack(std::int64_t id, const Views& values) {
    PackedRow row;
    row.id = id;
    std::size_t total = 0;
    for (const auto& value : values)
        total += value ? value->size() : 0;
    // Reserving the total length fills text with a single allocation.
    row.text.reserve(total);
    for (int c = 0; c < kSiteColumnCount; ++c) {
        if (values[c])
            row.text += *values[c];
        else
            row.nulls |= static_cast<std::uint16_t>(1u << c);
        row.end[c] = static_cast<std::uint32_t>(row.text.size());
    }
    return row;
}

SiteDataset::Values SiteDataset::unpack(const PackedRow& row) {
    Values values;
    for (int c = 0; c < kSiteColumnCount; ++c)
        if (const auto value = row.get(c))
            values[c] = std::string(*value);
    return values;
}

// Everything is read into a local vector first, so if the table check, the count or a step throws,
// m_rows, the cursor and the state stay as they were.
void SiteDataset::loadRows() {
    m_database->ensureConnected();
    auto& connection = m_database->connection();
    CheckSiteTable(connection);

    // Columns are bound by name: the table may order them otherwise or hold more of them.
    auto& select = connection.cached(kSelectSql);
    select.reset();
    // source[c] is the result column that supplies SiteColumn c; when a name appears twice, the
    // first match wins.
    std::array<int, kSiteColumnCount> source{};
    source.fill(-1);
    for (int i = 0; i < select.columnCount(); ++i) {
        const int column = FindSiteColumn(select.columnName(i));
        if (column >= 0 && source[column] < 0)
            source[column] = i;
    }
    std::vector<PackedRow> rows;
    {
        // Room for every row at once: growing a vector of 100,000 rows costs more than this count.
        auto& count = connection.cached("select count(*) from siteinfo");
        count.reset();
        if (count.step())
            rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.columnInt64(0), 0)));
        count.reset();
    }
    try {
        while (select.step()) {
            PackedRow row;
            // The id is read as an integer from its own column, while its decimal text is also
            // packed with the other texts.
            row.id = select.columnInt64(source[kDatasetIdColumn]);
            std::array<std::optional<std::string_view>, kSiteColumnCount> texts;
            std::size_t total = 0;
            for (int c = 0; c < kSiteColumnCount; ++c) {
                // The view is used only before the next step, because its text is copied into
                // row.text first.
                texts[c] = select.columnText(source[c]);
                total += texts[c] ? texts[c]->size() : 0;
            }
            row.text.reserve(total);
            for (int c = 0; c < kSiteColumnCount; ++c) {
                if (texts[c])
                    row.text += *texts[c];
                else
                    row.nulls |= static_cast<std::uint16_t>(1u << c);
                row.end[c] = static_cast<std::uint32_t>(row.text.size());
            }
            rows.push_back(std::move(row));
        }
    } catch (...) {
        // The cached statement is reset on failure as well, so it is ready for the next call.
        select.reset();
        throw;
    }
    select.reset();

    notify([](SiteDatasetListener& l) { l.aboutToReset(); });
    m_rows = std::move(rows);
    // Reloading drops a pending record without storing it.
    m_pending = {};
    m_original = {};
    m_state = DatasetState::Browsing;
    // An empty table gives no current row and sets eof.
    m_current = m_rows.empty() ? -1 : 0;
    m_eof = m_rows.empty();
    notify([](SiteDatasetListener& l) { l.reset(); });
    notifyCursor([this](SiteDatasetListener& l) { l.stateChanged(m_state); });
    notifyCursor([this](SiteDatasetListener& l) { l.currentChanged(m_current); });
}

bool SiteDataset::refreshRecord(std::int64_t id) {
    if (!isOpen())
        return false;
    // The stored rows lie in id order.
    const auto found =
        std::lower_bound(m_rows.begin(), m_rows.end(), id,
                         [](const PackedRow& r, std::int64_t v) { return r.id < v; });
    if (found == m_rows.end() || found->id != id)
        return false;
    const int row = static_cast<int>(found - m_rows.begin());
    // An edit or append in progress on the current row is left alone, so its pending values are
    // not disturbed.
    if (row == m_current && m_state != DatasetState::Browsing)
        return false;

    auto& select = m_database->connection().cached("select * from siteinfo where id = ?");
    select.reset();
    select.bindInt64(1, id);
    std::optional<PackedRow> fresh;
    try {
        if (select.step()) {
            Views texts;
            // Columns are matched by name, as in loadRows; a column with no match stays NULL in
            // the new row.
            for (int i = 0; i < select.columnCount(); ++i) {
                const int column = FindSiteColumn(select.columnName(i));
                if (column >= 0 && !texts[column])
                    texts[column] = select.columnText(i);
            }
            fresh = pack(id, texts);
        }
    } catch (...) {
        select.reset();
        throw;
    }
    select.reset();
    // No row came back because the record has left the table; the list keeps its old copy and
    // reports false.
    if (!fresh)
        return false;
    *found = std::move(*fresh);
    // Listeners are told only after the row has been replaced.
    notify([row](SiteDatasetListener& l) { l.rowChanged(row); });
    return true;
}

} // namespace ardentia
