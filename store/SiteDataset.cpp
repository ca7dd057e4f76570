#include "store/SiteDataset.h"

#include "store/SiteDatabase.h"
#include "store/SiteHistory.h"
#include "store/SiteTableCheck.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>
#include <string>

namespace ardentia {

namespace {

constexpr int kId = static_cast<int>(SiteColumn::id);
constexpr int kCheckDate = static_cast<int>(SiteColumn::checkdate);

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

std::optional<std::string_view> SiteDataset::PackedRow::get(int column) const {
    if (nulls & (1u << column))
        return std::nullopt;
    const std::uint32_t begin = column == 0 ? 0 : end[column - 1];
    return std::string_view(text).substr(begin, end[column] - begin);
}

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

SiteDataset::SiteDataset(SiteDatabase& database) : m_database(&database) {
    m_groupLostKey = database.addGroupLostListener([this] { onGroupLost(); });
}

SiteDataset::~SiteDataset() {
    m_database->removeGroupLostListener(m_groupLostKey);
}

template <typename F> void SiteDataset::notify(F&& call) {
    if (m_disableCount > 0) {
        m_changedWhileDisabled = true;
        return;
    }
    notifyCursor(std::forward<F>(call));
}

template <typename F> void SiteDataset::notifyCursor(F&& call) {
    if (m_disableCount > 0)
        return;
    // A copy: a listener may remove itself.
    const auto listeners = m_listeners;
    for (auto* listener : listeners)
        call(*listener);
}

void SiteDataset::addListener(SiteDatasetListener* listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void SiteDataset::removeListener(SiteDatasetListener* listener) {
    std::erase(m_listeners, listener);
}

void SiteDataset::DisableControls() {
    ++m_disableCount;
}

void SiteDataset::EnableControls() {
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    if (m_changedWhileDisabled) {
        m_changedWhileDisabled = false;
        notify([](SiteDatasetListener& l) { l.aboutToReset(); });
        notify([](SiteDatasetListener& l) { l.reset(); });
    }
    // The cursor may have moved meanwhile (a batch run walks the list with the grid detached).
    notifyCursor([this](SiteDatasetListener& l) { l.stateChanged(m_state); });
    notifyCursor([this](SiteDatasetListener& l) { l.currentChanged(m_current); });
}

void SiteDataset::setCurrent(int row) {
    if (row == m_current)
        return;
    m_current = row;
    notifyCursor([row](SiteDatasetListener& l) { l.currentChanged(row); });
}

void SiteDataset::setState(DatasetState state) {
    if (state == m_state)
        return;
    m_state = state;
    notifyCursor([state](SiteDatasetListener& l) { l.stateChanged(state); });
}

void SiteDataset::RefreshSiteList() {
    // Read first, then replace the rows (and drop a pending record) in one step, so that a grid
    // hears of one reset. When the read fails the list ends closed.
    try {
        loadRows();
    } catch (...) {
        close();
        throw;
    }
}

void SiteDataset::open() {
    if (isOpen())
        return;
    loadRows();
}

void SiteDataset::loadRows() {
    m_database->ensureConnected();
    auto& connection = m_database->connection();
    CheckSiteTable(connection);

    // Columns are bound by name: the table may order them otherwise or hold more of them.
    auto& select = connection.cached(kSelectSql);
    select.reset();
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
            row.id = select.columnInt64(source[kId]);
            std::array<std::optional<std::string_view>, kSiteColumnCount> texts;
            std::size_t total = 0;
            for (int c = 0; c < kSiteColumnCount; ++c) {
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
        select.reset();
        throw;
    }
    select.reset();

    notify([](SiteDatasetListener& l) { l.aboutToReset(); });
    m_rows = std::move(rows);
    m_pending = {};
    m_original = {};
    m_state = DatasetState::Browsing;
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
    if (row == m_current && m_state != DatasetState::Browsing)
        return false;

    auto& select = m_database->connection().cached("select * from siteinfo where id = ?");
    select.reset();
    select.bindInt64(1, id);
    std::optional<PackedRow> fresh;
    try {
        if (select.step()) {
            Views texts;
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
    if (!fresh)
        return false;
    *found = std::move(*fresh);
    notify([row](SiteDatasetListener& l) { l.rowChanged(row); });
    return true;
}

void SiteDataset::close() {
    if (!isOpen())
        return;
    notify([](SiteDatasetListener& l) { l.aboutToReset(); });
    m_rows = {};
    m_pending = {};
    m_original = {};
    m_state = DatasetState::Inactive;
    m_current = -1;
    m_eof = true;
    notify([](SiteDatasetListener& l) { l.reset(); });
    notifyCursor([](SiteDatasetListener& l) { l.stateChanged(DatasetState::Inactive); });
    notifyCursor([](SiteDatasetListener& l) { l.currentChanged(-1); });
}

void SiteDataset::onGroupLost() {
    // The rows stored since the group began are no longer in the file: read it again so that the
    // list shows what is really there.
    if (!isOpen())
        return;
    try {
        RefreshSiteList();
    } catch (...) {
        close();
    }
}

bool SiteDataset::isOpen() const {
    return m_state != DatasetState::Inactive;
}

bool SiteDataset::isEmpty() const {
    return m_rows.empty();
}

int SiteDataset::recordCount() const {
    return static_cast<int>(m_rows.size());
}

bool SiteDataset::eof() const {
    return m_eof;
}

int SiteDataset::currentRow() const {
    return m_current;
}

void SiteDataset::requireOpen() const {
    if (!isOpen())
        throw Error("网站列表没有打开");
}

void SiteDataset::requireCurrent() const {
    requireOpen();
    if (m_current < 0)
        throw Error("网站列表中没有记录");
}

void SiteDataset::requirePending() const {
    requireOpen();
    if (m_state != DatasetState::Editing && m_state != DatasetState::Inserting)
        throw Error("网站列表不在编辑或新增状态");
}

void SiteDataset::first() {
    requireOpen();
    applyPendingRule();
    setCurrent(m_rows.empty() ? -1 : 0);
    m_eof = m_rows.empty();
}

void SiteDataset::next() {
    requireOpen();
    applyPendingRule();
    if (m_current + 1 < recordCount()) {
        setCurrent(m_current + 1);
        m_eof = false;
    } else {
        m_eof = true;
    }
}

void SiteDataset::moveTo(int row) {
    requireOpen();
    if (row < 0 || row >= recordCount())
        throw Error("网站列表中没有第 " + std::to_string(row + 1) + " 条记录");
    if (row == m_current)
        return;
    applyPendingRule();
    if (row >= recordCount()) // the dropped pending record was that row
        throw Error("网站列表中没有第 " + std::to_string(row + 1) + " 条记录");
    setCurrent(row);
    m_eof = false;
}

void SiteDataset::applyPendingRule() {
    if (m_state != DatasetState::Editing && m_state != DatasetState::Inserting)
        return;
    if (isModified())
        post();
    else
        cancel();
}

bool SiteDataset::isModified() const {
    if (m_state != DatasetState::Editing && m_state != DatasetState::Inserting)
        return false;
    return m_pending != m_original;
}

int SiteDataset::columnOf(std::string_view name) const {
    const int column = FindSiteColumn(name);
    if (column < 0)
        throw Error("字段“" + std::string(name) + "”不存在");
    return column;
}

std::string SiteDataset::fieldText(std::string_view column) const {
    return fieldText(static_cast<SiteColumn>(columnOf(column)));
}

std::string SiteDataset::fieldText(SiteColumn column) const {
    requireCurrent();
    const auto text = value(m_current, column);
    return text ? std::string(*text) : std::string();
}

bool SiteDataset::isNull(std::string_view column) const {
    return isNull(static_cast<SiteColumn>(columnOf(column)));
}

bool SiteDataset::isNull(SiteColumn column) const {
    requireCurrent();
    return !value(m_current, column).has_value();
}

std::optional<std::string_view> SiteDataset::value(int row, int column) const {
    if (row < 0 || row >= recordCount() || column < 0 || column >= kSiteColumnCount)
        return std::nullopt;
    // A new pending record is always the last row, also while append() is still telling the
    // listeners about it and the row before it is still current; an edited one is the current row.
    const bool pendingRow = (m_state == DatasetState::Inserting && row == recordCount() - 1) ||
                            (m_state == DatasetState::Editing && row == m_current);
    if (pendingRow) {
        const auto& pending = m_pending[column];
        if (!pending)
            return std::nullopt;
        return std::string_view(*pending);
    }
    return m_rows[row].get(column);
}

std::int64_t SiteDataset::idAt(int row) const {
    if (row < 0 || row >= recordCount())
        return 0;
    return m_rows[row].id;
}

void SiteDataset::setFieldText(std::string_view column, std::string_view text) {
    setFieldText(static_cast<SiteColumn>(columnOf(column)), text);
}

void SiteDataset::setFieldText(SiteColumn column, std::string_view text) {
    const int c = static_cast<int>(column);
    // A date column takes an empty text as no value.
    if (c == kCheckDate && text.empty())
        setValue(c, std::nullopt);
    else
        setValue(c, std::string(text));
}

void SiteDataset::setNull(std::string_view column) {
    setNull(static_cast<SiteColumn>(columnOf(column)));
}

void SiteDataset::setNull(SiteColumn column) {
    setValue(static_cast<int>(column), std::nullopt);
}

void SiteDataset::setValue(int column, std::optional<std::string> value) {
    requirePending();
    if (column == kId)
        throw Error("字段“id”由数据库给出，不能修改");
    if (m_pending[column] == value)
        return;
    m_pending[column] = std::move(value);
    const int row = m_current;
    notify([row](SiteDatasetListener& l) { l.rowChanged(row); });
}

void SiteDataset::append() {
    requireOpen();
    applyPendingRule();
    const int row = recordCount();
    notify([row](SiteDatasetListener& l) { l.rowAboutToBeInserted(row); });
    PackedRow empty;
    empty.nulls = static_cast<std::uint16_t>((1u << kSiteColumnCount) - 1);
    m_rows.push_back(std::move(empty));
    m_pending = {};
    m_original = {};
    m_currentBeforeAppend = m_current;
    // The new row is current before anyone hears of it: value() shows pending values only for
    // the current row, and the row before it must keep showing its own.
    m_current = row;
    m_eof = false;
    m_state = DatasetState::Inserting;
    notify([row](SiteDatasetListener& l) { l.rowInserted(row); });
    notifyCursor([](SiteDatasetListener& l) { l.stateChanged(DatasetState::Inserting); });
    notifyCursor([row](SiteDatasetListener& l) { l.currentChanged(row); });
}

void SiteDataset::edit() {
    requireOpen();
    if (m_state == DatasetState::Editing || m_state == DatasetState::Inserting)
        return;
    requireCurrent();
    m_pending = unpack(m_rows[m_current]);
    m_original = m_pending;
    setState(DatasetState::Editing);
}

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
    m_pending[kId] = std::to_string(id);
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
        row[kId] = std::string_view(idText);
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

void SiteDataset::cancel() {
    if (m_state == DatasetState::Editing) {
        m_pending = {};
        m_original = {};
        const int row = m_current;
        setState(DatasetState::Browsing);
        notify([row](SiteDatasetListener& l) { l.rowChanged(row); });
    } else if (m_state == DatasetState::Inserting) {
        dropPending();
    }
}

void SiteDataset::dropPending() {
    const int row = m_current;
    notify([row](SiteDatasetListener& l) { l.rowAboutToBeRemoved(row); });
    m_rows.erase(m_rows.begin() + row);
    m_pending = {};
    m_original = {};
    m_state = DatasetState::Browsing;
    notify([row](SiteDatasetListener& l) { l.rowRemoved(row); });
    notifyCursor([](SiteDatasetListener& l) { l.stateChanged(DatasetState::Browsing); });
    // Back to the record that was current when the append began.
    int back = std::min(m_currentBeforeAppend, recordCount() - 1);
    if (back < 0)
        back = recordCount() - 1;
    m_current = -2; // forces the notice: the row that was current is gone
    setCurrent(back);
    m_eof = m_rows.empty();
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
