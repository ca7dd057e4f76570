// The list's cursor, states, fields and listeners; its rows are read in SiteDatasetRows.cpp and
// written in SiteDatasetWrites.cpp.
#include "store/SiteDataset.h"

#include "store/SiteDatabase.h"
#include "store/SiteDatasetInternal.h"
#include "text/Error.h"

#include <algorithm>
#include <string>

namespace ardentia {

SiteDataset::SiteDataset(SiteDatabase& database) : m_database(&database) {
    m_groupLostKey = database.addGroupLostListener([this] { onGroupLost(); });
}

SiteDataset::~SiteDataset() {
    m_database->removeGroupLostListener(m_groupLostKey);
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
    if (c == kDatasetCheckDateColumn && text.empty())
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
    if (column == kDatasetIdColumn)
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

} // namespace ardentia
