/*
 * Gives screen readers a view of the site grid in which only the shown rows and columns count. The
 * factory that InstallSiteGridAccessible registers makes a GridTable for each SiteGrid, and the
 * table hands out GridCell children. Each cell is created once, registered with Qt and remembered
 * in a hash, so a client that asks again gets the same object. A cell keeps its model row and
 * logical column, and asks the table for its shown position every time; the table caches the shown
 * rows until the grid emits shownRowsChanged. When rows come, go, move or the model resets or
 * relayouts, every cell interface is deleted, because a model row no longer names the same record.
 */
#include "app/SiteGridAccessible.h"

#include "app/SiteGrid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <algorithm>
#include <memory>
#include <vector>

namespace ardentia {
namespace {

// GridCell::grid returns this type, which is defined after GridCell.
class GridTable;

// One child of the table: the corner, a column's title, a row's indicator, or a data cell. It
// names its row by the model's row and its column by the model's (logical) column; where they
// stand among what is shown is asked of the table each time.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The cell key keeps the kind in its top two bits, so there can be at most four kinds.
    enum Kind { Corner, ColumnTitle, RowTitle, Data };

    GridCell(SiteGrid* view, Kind kind, int row, int column)
        : m_view(view), m_kind(kind), m_row(row), m_column(column) {}

    // A corner ignores both row and column, a column title ignores the row, and a row title
    // ignores the column. A cell becomes invalid once the grid is destroyed (the QPointer is null)
    // or the model shrinks below its row or column.
    bool isValid() const override {
        if (m_view.isNull() || m_view->model() == nullptr)
            return false;
        const QAbstractItemModel* model = m_view->model();
        return (m_kind == Corner || m_kind == RowTitle || m_column < model->columnCount()) &&
               (m_kind == Corner || m_kind == ColumnTitle || m_row < model->rowCount());
    }
    // Cells have no QObject of their own; Qt knows them only by the id they were registered under.
    QObject* object() const override { return nullptr; }
    // The handle of the grid's top-level window, or nullptr once the grid is gone.
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // Only the name is given. A data cell uses the model's AccessibleTextRole when the model sets
    // one, and its displayed text otherwise.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        const QAbstractItemModel* model = m_view->model();
        switch (m_kind) {
        case Corner:
            return {};
        case ColumnTitle:
            return model->headerData(m_column, Qt::Horizontal).toString();
        case RowTitle:
            return model->headerData(m_row, Qt::Vertical).toString();
        case Data: {
            const QModelIndex index = model->index(m_row, m_column);
            const QVariant spoken = index.data(Qt::AccessibleTextRole);
            return spoken.isValid() ? spoken.toString() : index.data(Qt::DisplayRole).toString();
        }
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Every rectangle is in global screen coordinates. Each kind is mapped from its own widget:
    // the grid for the corner, the headers for the titles, the viewport for data.
    QRect rect() const override {
        if (!isValid())
            return {};
        const QHeaderView* titles = m_view->horizontalHeader();
        const QHeaderView* rows = m_view->verticalHeader();
        switch (m_kind) {
        case Corner:
            // The corner sits inside the frame, where the row indicators and the titles meet.
            return QRect(m_view->mapToGlobal(QPoint(m_view->frameWidth(), m_view->frameWidth())),
                         QSize(rows->width(), titles->height()));
        case ColumnTitle:
            return QRect(titles->mapToGlobal(QPoint(titles->sectionViewportPosition(m_column), 0)),
                         QSize(titles->sectionSize(m_column), titles->height()));
        case RowTitle:
            return QRect(rows->mapToGlobal(QPoint(0, rows->sectionViewportPosition(m_row))),
                         QSize(rows->width(), rows->sectionSize(m_row)));
        case Data: {
            const QRect cell = m_view->visualRect(m_view->model()->index(m_row, m_column));
            return QRect(m_view->viewport()->mapToGlobal(cell.topLeft()), cell.size());
        }
        }
        return {};
    }

    QAccessible::Role role() const override {
        switch (m_kind) {
        case Corner:
            return QAccessible::Pane;
        case ColumnTitle:
            return QAccessible::ColumnHeader;
        case RowTitle:
            return QAccessible::RowHeader;
        case Data:
            return QAccessible::Cell;
        }
        return QAccessible::Cell;
    }

    // Title cells and the corner get no selection or focus flags, only invisible when the grid is
    // hidden.
    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const QRect viewport(m_view->viewport()->mapToGlobal(QPoint(0, 0)),
                             m_view->viewport()->size());
        if (m_kind == Data) {
            const QModelIndex index = m_view->model()->index(m_row, m_column);
            st.selectable = true;
            st.focusable = true;
            st.selected = m_view->selectionModel()->isSelected(index);
            st.focused = m_view->hasFocus() && m_view->currentIndex() == index;
            // A data cell scrolled out of the viewport is marked offscreen.
            if (!rect().intersects(viewport))
                st.offscreen = true;
        }
        if (!m_view->isVisible())
            st.invisible = true;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // The cell's place among what is shown (-1 for the header's own row or column).
    int rowIndex() const override;
    int columnIndex() const override;
    int rowExtent() const override { return 1; }
    int columnExtent() const override { return 1; }
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    QAccessibleInterface* table() const override { return parent(); }

    Kind kind() const { return m_kind; }
    int modelRow() const { return m_row; }
    int modelColumn() const { return m_column; }

private:
    GridTable* grid() const;

    QPointer<SiteGrid> m_view;
    Kind m_kind;
    int m_row;
    int m_column;
};

class GridTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTable(SiteGrid* view)
        : QAccessibleWidget(view, QAccessible::Table), m_view(view),
          m_watch(std::make_unique<QObject>()) {
        // Rows that come, go or move change which model row a cell is: the cells go. The filter
        // changes only which rows are shown.
        const auto dropAll = [this] { dropCells(); };
        // The grid has its model before anything asks for its interface (see SiteGrid).
        QAbstractItemModel* model = view->model();
        Q_ASSERT(model != nullptr);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, m_watch.get(), dropAll);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, m_watch.get(), dropAll);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, m_watch.get(), dropAll);
        QObject::connect(model, &QAbstractItemModel::modelReset, m_watch.get(), dropAll);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, m_watch.get(), dropAll);
        QObject::connect(view, &SiteGrid::shownRowsChanged, m_watch.get(),
                         [this] { m_rowsKnown = false; });
    }

    ~GridTable() override { dropCells(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    // Children: the corner, the shown columns' titles, then per shown row its indicator and
    // its shown cells.
    int childCount() const override { return (rowCount() + 1) * (columnCount() + 1); }

    // Each child row is one across wide, with one extra place for the indicator or the corner.
    // With 4 shown columns (across = 5), index 7 gives row 7 / 5 − 1 = 0 and column 7 % 5 − 1 = 1:
    // the second shown cell of the first shown row. Index 3 gives row −1 and column 2: the title
    // of the third shown column.
    QAccessibleInterface* child(int index) const override {
        const int across = columnCount() + 1;
        if (index < 0 || index >= childCount())
            return nullptr;
        const int row = index / across - 1;
        const int column = index % across - 1;
        if (row < 0)
            return column < 0 ? cell(GridCell::Corner, 0, 0)
                              : cell(GridCell::ColumnTitle, 0, shownColumns()[column]);
        const int modelRow = shownRows()[row];
        return column < 0 ? cell(GridCell::RowTitle, modelRow, 0)
                          : cell(GridCell::Data, modelRow, shownColumns()[column]);
    }

    // The inverse of child(). The corner is the only Pane, so it is index 0. A cell whose row is
    // hidden, or whose column is hidden, gets −1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() == QAccessible::Pane)
            return child == nullptr ? -1 : 0;
        const auto* gridCell = dynamic_cast<const GridCell*>(child);
        if (gridCell == nullptr)
            return -1;
        const int row = gridCell->rowIndex();
        const int column = gridCell->columnIndex();
        if ((gridCell->kind() != GridCell::ColumnTitle && row < 0) ||
            (gridCell->kind() != GridCell::RowTitle && column < 0))
            return -1;
        // A title's row is −1, so its index is column + 1; an indicator's column is −1, so its
        // index is the first index of its row.
        return (row + 1) * (columnCount() + 1) + column + 1;
    }

    // The viewport is tried first, then the titles, then the row indicators. Each hit is turned
    // into a cell by its model row or logical column; a hidden row is never found at a point.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint global(x, y);
        const QPoint inView = m_view->viewport()->mapFromGlobal(global);
        if (m_view->viewport()->rect().contains(inView)) {
            const QModelIndex index = m_view->indexAt(inView);
            return index.isValid() ? cell(GridCell::Data, index.row(), index.column()) : nullptr;
        }
        const QHeaderView* titles = m_view->horizontalHeader();
        const QPoint inTitles = titles->mapFromGlobal(global);
        if (titles->rect().contains(inTitles)) {
            const int column = titles->logicalIndexAt(inTitles);
            return column >= 0 ? cell(GridCell::ColumnTitle, 0, column) : nullptr;
        }
        const QHeaderView* rows = m_view->verticalHeader();
        const QPoint inRows = rows->mapFromGlobal(global);
        if (rows->rect().contains(inRows)) {
            const int row = rows->logicalIndexAt(inRows);
            return row >= 0 ? cell(GridCell::RowTitle, row, 0) : nullptr;
        }
        return nullptr;
    }

    // Nothing is focused while the grid lacks focus or the current row is hidden by the filter.
    // SiteGrid::currentChanged announces the cell this returns.
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = m_view->currentIndex();
        if (!m_view->hasFocus() || !current.isValid() || m_view->isRowHidden(current.row()))
            return nullptr;
        return cell(GridCell::Data, current.row(), current.column());
    }

    // The table interface, in shown rows and columns.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Row and column count among what is shown, and are turned into model row and logical column
    // before the cell is looked up.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        return cell(GridCell::Data, shownRows()[row], shownColumns()[column]);
    }
    int columnCount() const override { return static_cast<int>(shownColumns().size()); }
    int rowCount() const override { return static_cast<int>(shownRows().size()); }
    QString columnDescription(int column) const override {
        if (column < 0 || column >= columnCount())
            return {};
        return m_view->model()->headerData(shownColumns()[column], Qt::Horizontal).toString();
    }
    QString rowDescription(int row) const override {
        if (row < 0 || row >= rowCount())
            return {};
        return m_view->model()->headerData(shownRows()[row], Qt::Vertical).toString();
    }
    // The grid selects whole rows, so each selected row brings every shown column.
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows())
            for (int column = 0; column < columnCount(); ++column)
                cells << cellAt(row, column);
        return cells;
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<int> selectedColumns() const override { return {}; }
    // Selected model rows are mapped to shown positions, and hidden ones are dropped. They are
    // sorted because the selection model need not list them in row order.
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
            const int shown = shownRowOf(index.row());
            if (shown >= 0)
                rows << shown;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return row >= 0 && row < rowCount() &&
               m_view->selectionModel()->isRowSelected(shownRows()[row], {});
    }
    bool selectRow(int row) override {
        if (row < 0 || row >= rowCount())
            return false;
        m_view->selectRow(shownRows()[row]);
        return true;
    }
    bool selectColumn(int) override { return false; }
    // The grid allows one selected row, so clearing the whole selection unselects this one.
    bool unselectRow(int row) override {
        if (!isRowSelected(row))
            return false;
        m_view->selectionModel()->clearSelection();
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // SiteGrid::announceShownChange sends a model reset after the filter or the shown columns
    // change, so every cell goes and the shown rows are counted again.
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

    // The model rows shown, in order.
    const std::vector<int>& shownRows() const {
        // The list is rebuilt only after an invalidation. It comes out in ascending model order,
        // which the binary search in shownRowOf relies on.
        if (!m_rowsKnown) {
            m_rows.clear();
            const int count = m_view->model()->rowCount();
            m_rows.reserve(static_cast<std::size_t>(count));
            for (int row = 0; row < count; ++row)
                if (!m_view->isRowHidden(row))
                    m_rows.push_back(row);
            m_rowsKnown = true;
        }
        return m_rows;
    }
    // Returns −1 for a hidden row or one past the model's end.
    int shownRowOf(int modelRow) const {
        const std::vector<int>& rows = shownRows();
        const auto at = std::lower_bound(rows.begin(), rows.end(), modelRow);
        return at != rows.end() && *at == modelRow ? static_cast<int>(at - rows.begin()) : -1;
    }
    // The model columns shown, in the order the titles show them.
    std::vector<int> shownColumns() const {
        // Built fresh on each call, because columns dragged to a new place send no signal the
        // table watches.
        std::vector<int> columns;
        const QHeaderView* titles = m_view->horizontalHeader();
        for (int visual = 0; visual < titles->count(); ++visual) {
            const int logical = titles->logicalIndex(visual);
            if (!titles->isSectionHidden(logical))
                columns.push_back(logical);
        }
        return columns;
    }
    // A linear search; returns −1 for a hidden or unknown column.
    int shownColumnOf(int modelColumn) const {
        const std::vector<int> columns = shownColumns();
        const auto at = std::find(columns.begin(), columns.end(), modelColumn);
        return at != columns.end() ? static_cast<int>(at - columns.begin()) : -1;
    }

private:
    // One interface per cell, kept (and registered) so that a client sees the same object each
    // time it asks.
    QAccessibleInterface* cell(GridCell::Kind kind, int row, int column) const {
        // The kind goes in the top two bits, the row shifted up by 24 and the column in the low
        // bits. For example, a data cell (kind 3) at row 2, column 5 has the key (3 << 62) | (2 <<
        // 24) | 5.
        const quint64 key = (static_cast<quint64>(kind) << 62) |
                            (static_cast<quint64>(static_cast<quint32>(row)) << 24) |
                            static_cast<quint32>(column);
        if (const auto found = m_cells.constFind(key); found != m_cells.constEnd()) {
            // An id whose interface Qt no longer has falls through, and a new cell is made for it.
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found))
                return known;
        }
        auto* made = new GridCell(m_view, kind, row, column);
        // Once registered, Qt's accessibility cache owns the interface; the hash keeps only its
        // id.
        m_cells.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    void dropCells() {
        m_rowsKnown = false;
        // The hash is emptied before the deletions, so nothing reached from them finds an id that
        // is being deleted.
        const QHash<quint64, QAccessible::Id> cells = std::exchange(m_cells, {});
        for (const QAccessible::Id id : cells)
            QAccessible::deleteAccessibleInterface(id);
    }

    SiteGrid* m_view;
    // The model connections hang on this object, so destroying the table disconnects the lambdas
    // that capture this.
    std::unique_ptr<QObject> m_watch;
    // Mutable because the const queries create cells and fill the row cache as they are asked.
    mutable QHash<quint64, QAccessible::Id> m_cells;
    mutable std::vector<int> m_rows;
    mutable bool m_rowsKnown = false;
};

// This is nullptr when the grid's interface is not a GridTable or the grid is gone; the position
// queries then return −1.
GridTable* GridCell::grid() const {
    return dynamic_cast<GridTable*>(parent());
}

int GridCell::rowIndex() const {
    const GridTable* table = grid();
    if (table == nullptr || m_kind == Corner || m_kind == ColumnTitle)
        return -1;
    return table->shownRowOf(m_row);
}

int GridCell::columnIndex() const {
    const GridTable* table = grid();
    if (table == nullptr || m_kind == Corner || m_kind == RowTitle)
        return -1;
    return table->shownColumnOf(m_column);
}

QList<QAccessibleInterface*> GridCell::columnHeaderCells() const {
    GridTable* table = grid();
    const int column = columnIndex();
    if (table == nullptr || m_kind != Data || column < 0)
        return {};
    // The first child row holds the titles after the corner, so the shown column's title is at
    // column + 1.
    return {table->child(column + 1)};
}

QList<QAccessibleInterface*> GridCell::rowHeaderCells() const {
    GridTable* table = grid();
    const int row = rowIndex();
    if (table == nullptr || m_kind != Data || row < 0)
        return {};
    // The indicator opens each child row, at (row + 1) × (columnCount + 1).
    return {table->child((row + 1) * (table->columnCount() + 1))};
}

// Qt passes the class names of the object's meta-object chain; only the namespaced SiteGrid name
// is matched, and a SiteGrid gets a GridTable.
QAccessibleInterface* SiteGridFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ardentia::SiteGrid"))
        if (auto* grid = qobject_cast<SiteGrid*>(object))
            return new GridTable(grid);
    return nullptr;
}

} // namespace

void InstallSiteGridAccessible() {
    // The static local's initializer runs once per process, so calling this from every SiteGrid
    // constructor installs the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(SiteGridFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ardentia
