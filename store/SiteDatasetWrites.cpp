// What the list writes to the file: a pending record stored, many new records at once, a record
// deleted, and the checks of the values before they go.
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteDatasetInternal.h"
#include "store/SiteHistory.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <string>

namespace ardentia {

namespace {

// Every column but id, in table order; the database gives the id.
std::string InsertSql() {
    std::string names, marks;
    for (int c = 1; c < kSiteColumnCount; ++c) {
        names += (c > 1 ? ", " : "");
        names += kSiteColumns[c].name;
        marks += (c > 1 ? ", ?" : "?");
    }
    return "insert into siteinfo (" + names + ") values (" + marks + ")";
}

const std::string& CachedInsertSql() {
    static const std::string sql = InsertSql();
    return sql;
}

} // namespace

void SiteDataset::validate(int column, std::optional<std::string_view> value) {
    const auto& info = kSiteColumns[column];
    if (!value)
        return;
    if (info.kind == ColumnKind::Text) {
        const int chars = CountUtf8Chars(*value);
        if (chars > info.maxChars)
            throw Error("字段“" + std::string(info.name) + "”的值过长：最多 " +
                        std::to_string(info.maxChars) + " 个字符，现有 " + std::to_string(chars) +
                        " 个");
    } else if (info.kind == ColumnKind::DateTime && !IsCheckDateText(*value)) {
        throw Error("字段“" + std::string(info.name) +
                    "”的值不是“YYYY-MM-DD HH:MM:SS”形式的日期时间");
    }
}

void SiteDataset::validatePending() const {
    for (int c = 0; c < kSiteColumnCount; ++c)
        validate(c, m_pending[c] ? std::optional<std::string_view>(*m_pending[c]) : std::nullopt);
}

void SiteDataset::post() {
    requireOpen();
    if (m_state != DatasetState::Editing && m_state != DatasetState::Inserting)
        return;
    validatePending();
    if (m_state == DatasetState::Inserting)
        insertPending();
    else
        updatePending();
    m_pending = {};
    m_original = {};
    const int row = m_current;
    notify([row](SiteDatasetListener& l) { l.rowChanged(row); });
    setState(DatasetState::Browsing);
}

void SiteDataset::insertPending() {
    auto& connection = m_database->connection();
    auto& insert = connection.cached(CachedInsertSql());
    insert.reset();
    for (int c = 1; c < kSiteColumnCount; ++c) {
        if (m_pending[c])
            insert.bindTextInPlace(c, *m_pending[c]);
        else
            insert.bindNull(c);
    }
    runWrite(insert);
    const std::int64_t id = connection.lastInsertRowid();
    m_pending[kDatasetIdColumn] = std::to_string(id);
    m_rows[m_current] = pack(id, m_pending);
}

void SiteDataset::updatePending() {
    // Only the columns that changed: a scratch statement may have written the others since the
    // list was read, and those writes must stay.
    std::string sql = "update siteinfo set ";
    std::vector<int> changed;
    for (int c = 1; c < kSiteColumnCount; ++c) {
        if (m_pending[c] == m_original[c])
            continue;
        sql += changed.empty() ? "" : ", ";
        sql += kSiteColumns[c].name;
        sql += " = ?";
        changed.push_back(c);
    }
    if (changed.empty())
        return;
    sql += " where id = ?";

    auto& connection = m_database->connection();
    auto& update = connection.cached(sql);
    update.reset();
    int index = 1;
    for (const int c : changed) {
        if (m_pending[c])
            update.bindTextInPlace(index++, *m_pending[c]);
        else
            update.bindNull(index++);
    }
    const std::int64_t id = m_rows[m_current].id;
    update.bindInt64(index, id);
    runWrite(update);
    if (connection.changes() == 0)
        throw Error("记录（id " + std::to_string(id) + "）已不在数据库中，修改无法保存");
    m_rows[m_current] = pack(id, m_pending);
}

void SiteDataset::reserve(std::size_t moreRows) {
    m_rows.reserve(m_rows.size() + moreRows);
}

void SiteDataset::appendStored(const std::vector<SiteColumn>& columns,
                               const std::vector<std::string>& texts) {
    requireOpen();
    const std::size_t width = columns.size();
    if (width == 0 || texts.empty())
        return;
    const std::size_t count = texts.size() / width;
    if (texts.size() % width != 0 || count > kMaxStoredAtOnce)
        throw Error("一次新增的记录数不对");
    for (const SiteColumn column : columns)
        if (column == SiteColumn::id)
            throw Error("字段“id”由数据库给出，不能修改");
    applyPendingRule();

    // A date column takes an empty text as no value, as setFieldText does.
    const auto valueOf = [&](std::size_t r, std::size_t i) -> std::optional<std::string_view> {
        const std::string& text = texts[r * width + i];
        if (columns[i] == SiteColumn::checkdate && text.empty())
            return std::nullopt;
        return std::string_view(text);
    };
    // Every row is checked before any is written.
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t i = 0; i < width; ++i)
            validate(static_cast<int>(columns[i]), valueOf(r, i));

    auto& connection = m_database->connection();
    // The ids one statement gives follow one another (the largest so far plus one; the write
    // lock keeps other writers out), unless the largest id is already at the end of the range.
    {
        auto& max = connection.cached("select coalesce(max(id), 0) from siteinfo");
        max.reset();
        const std::int64_t largest = max.step() ? max.columnInt64(0) : 0;
        max.reset();
        if (largest > INT64_MAX - static_cast<std::int64_t>(count))
            throw Error("记录编号已到上限，无法成批新增");
    }

    std::string sql = "insert into siteinfo (";
    for (std::size_t i = 0; i < width; ++i) {
        sql += i ? ", " : "";
        sql += kSiteColumns[static_cast<int>(columns[i])].name;
    }
    sql += ") values ";
    std::string marks = "(";
    for (std::size_t i = 0; i < width; ++i)
        marks += i ? ", ?" : "?";
    marks += ")";
    for (std::size_t r = 0; r < count; ++r) {
        sql += r ? ", " : "";
        sql += marks;
    }
    // One statement: it stores all of its rows or, refused, none.
    auto& insert = connection.cached(sql);
    insert.reset();
    int index = 1;
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t i = 0; i < width; ++i) {
            if (const auto value = valueOf(r, i))
                insert.bindTextInPlace(index++, *value);
            else
                insert.bindNull(index++);
        }
    runWrite(insert);
    const std::int64_t last = connection.lastInsertRowid();

    notify([](SiteDatasetListener& l) { l.aboutToReset(); });
    Views row;
    for (std::size_t r = 0; r < count; ++r) {
        const std::int64_t id = last - static_cast<std::int64_t>(count - 1 - r);
        const std::string idText = std::to_string(id);
        row[kDatasetIdColumn] = std::string_view(idText);
        for (std::size_t i = 0; i < width; ++i)
            row[static_cast<int>(columns[i])] = valueOf(r, i);
        m_rows.push_back(pack(id, row));
    }
    m_state = DatasetState::Browsing;
    m_current = recordCount() - 1;
    m_eof = false;
    notify([](SiteDatasetListener& l) { l.reset(); });
    notifyCursor([this](SiteDatasetListener& l) { l.stateChanged(m_state); });
    notifyCursor([this](SiteDatasetListener& l) { l.currentChanged(m_current); });
}

void SiteDataset::deleteCurrent() {
    requireCurrent();
    if (m_state == DatasetState::Inserting) {
        dropPending();
        return;
    }
    if (m_state == DatasetState::Editing)
        cancel();

    const int row = m_current;
    auto& connection = m_database->connection();
    auto& remove = connection.cached("delete from siteinfo where id = ?");
    remove.reset();
    remove.bindInt64(1, m_rows[row].id);
    runWrite(remove);
    // Its history goes with it. Rows left behind (the database refused) stay out of sight: history
    // is only shown for sites still in the list, and ids are never given again.
    try {
        SiteHistory::Remove(*m_database, m_rows[row].id);
    } catch (const Error&) {
    }
    m_database->checkGroupAfterStatement();
    // No row changed: another program removed it already. Either way it is gone from the table.
    notify([row](SiteDatasetListener& l) { l.rowAboutToBeRemoved(row); });
    m_rows.erase(m_rows.begin() + row);
    notify([row](SiteDatasetListener& l) { l.rowRemoved(row); });
    m_current = -2;
    setCurrent(row < recordCount() ? row : recordCount() - 1);
    m_eof = m_rows.empty();
}

void SiteDataset::runWrite(sqlite::Statement& statement) {
    try {
        statement.step();
    } catch (...) {
        statement.reset();
        m_database->checkGroupAfterStatement();
        throw;
    }
    statement.reset();
}

} // namespace ardentia
