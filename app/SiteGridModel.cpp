/*
 * A table model that reads each cell from the SiteDataset only when the view asks. It holds just
 * the row count, the current row and the dataset state, and updates them from listener callbacks.
 * Each insert, remove or reset arrives as an about-to and done pair, which brackets Qt's begin and
 * end calls, with m_changing true in between. Columns() is the fixed table of field, title, width,
 * alignment and sample widest value that both the model and the delegate index by column. The
 * vertical header carries the current-row indicator.
 */
#include "app/SiteGridModel.h"

#include "store/ShownText.h"

namespace ardentia {

namespace {

QString FromUtf8(std::string_view text) {
    // The length is passed because a string_view need not be null-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

const std::array<SiteGridColumn, SiteGridModel::kColumnCount>& SiteGridModel::Columns() {
    // A function-local static, built once on first call; C++ makes that initialisation
    // thread-safe.
    static const std::array<SiteGridColumn, kColumnCount> columns{{
        {SiteColumn::id, "序号", 56, true},
        {SiteColumn::sitename, "网站名称", 146, false},
        {SiteColumn::sitedesc, "网站地址URL", 193, false},
        // A company name of twelve characters: most sponsors are shown whole at first start.
        {SiteColumn::sponsor, "主办单位", 100, false, "北京示例网络科技有限公司"},
        {SiteColumn::licence_no, "备案/许可证号", 119, false, "京ICP备10000001号-1"},
        {SiteColumn::is_register, "是否备案", 70, true},
        {SiteColumn::siteIP, "IP地址", 104, true, "255.255.255.255"},
        {SiteColumn::siteAddr, "IP所在位置", 100, false},
        {SiteColumn::checkdate, "上次检查日期", 96, false, "2026-12-15 08:30:15"},
    }};
    return columns;
}

SiteGridModel::SiteGridModel(SiteDataset& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(&list), m_rowCount(list.rowCount()),
      m_current(list.currentRow()), m_state(list.state()) {
    list.addListener(this);
}

SiteGridModel::~SiteGridModel() {
    m_list->removeListener(this);
}

int SiteGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

int SiteGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString SiteGridModel::storedText(int row, SiteColumn field) const {
    const auto value = m_list->value(row, field);
    // An absent value becomes an empty QString.
    return value ? FromUtf8(*value) : QString();
}

QString SiteGridModel::shownText(int row, int column) const {
    const SiteColumn field = Columns()[column].field;
    return FromUtf8(ShownSiteText(field, m_list->value(row, field)));
}

QVariant SiteGridModel::data(const QModelIndex& index, int role) const {
    // IndexIsValid rejects invalid indexes, those of another model and those outside rowCount and
    // columnCount.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int row = index.row();
    const SiteGridColumn& column = Columns()[index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return shownText(row, index.column());
    case StoredTextRole:
        return storedText(row, column.field);
    case IsRegisterRole:
        // This reads is_register whatever the cell's column, so every cell in a row gets the same
        // status colour.
        return storedText(row, SiteColumn::is_register);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(
            Qt::Alignment(column.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant SiteGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= kColumnCount)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(Columns()[section].title);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    // The indicator column: a mark on the current row, a star while it is a pending new record.
    if (role == Qt::DisplayRole) {
        // With no current row (m_current == -1), no section matches and every row header is blank.
        if (section != m_current)
            return QString();
        return m_state == DatasetState::Inserting ? QStringLiteral("*") : QStringLiteral("▶");
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags SiteGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void SiteGridModel::rowAboutToBeInserted(int row) {
    m_changing = true;
    // m_rowCount is raised only in rowInserted, because Qt requires rowCount to change between
    // beginInsertRows and endInsertRows.
    beginInsertRows({}, row, row);
}

void SiteGridModel::rowInserted(int row) {
    ++m_rowCount;
    // A row inserted at or before the current one moves it down.
    if (m_current >= row)
        ++m_current;
    endInsertRows();
    m_changing = false;
}

void SiteGridModel::rowAboutToBeRemoved(int row) {
    m_changing = true;
    beginRemoveRows({}, row, row);
}

void SiteGridModel::rowRemoved(int row) {
    --m_rowCount;
    // Example: with current row 5, removing 3 gives 4, removing 5 gives -1 (no current row), and
    // removing 7 leaves 5.
    if (m_current > row)
        --m_current;
    else if (m_current == row)
        m_current = -1;
    endRemoveRows();
    m_changing = false;
}

void SiteGridModel::rowChanged(int row) {
    if (row < 0 || row >= m_rowCount)
        return;
    // One signal covers the whole row, columns 0 to 8, since any field may have changed.
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void SiteGridModel::aboutToReset() {
    m_changing = true;
    beginResetModel();
}

void SiteGridModel::reset() {
    // All three cached values are read afresh, because the changes made before the reset were
    // never heard one by one.
    m_rowCount = m_list->rowCount();
    m_current = m_list->currentRow();
    m_state = m_list->state();
    endResetModel();
    m_changing = false;
}

void SiteGridModel::currentChanged(int row) {
    const int previous = m_current;
    // A row at or beyond the known count is taken as no current row. For example, with 10 rows,
    // row 10 gives -1.
    m_current = row < m_rowCount ? row : -1;
    // The old row's header must lose its mark and the new one's gain it, so both are repainted.
    indicatorChanged(previous);
    indicatorChanged(m_current);
    emit currentRowChanged(m_current);
}

void SiteGridModel::stateChanged(DatasetState state) {
    m_state = state;
    // Only the current row's header depends on the state (star or arrow).
    indicatorChanged(m_current);
}

void SiteGridModel::indicatorChanged(int row) {
    // The range check keeps -1 or a row now past the end from being signalled.
    if (row >= 0 && row < m_rowCount)
        emit headerDataChanged(Qt::Vertical, row, row);
}

} // namespace ardentia
