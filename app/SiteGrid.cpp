#include "app/SiteGrid.h"

#include "app/SiteGridAccessible.h"
#include "app/SiteGridDelegate.h"
#include "app/SiteGridLayout.h"
#include "app/SiteGridModel.h"
#include "app/SiteUrl.h"
#include "app/TrimControls.h"
#include "shell/MessageBox.h"
#include "shell/SongFont.h"
#include "store/SiteDataset.h"

#include <QAccessible>
#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <exception>
#include <unordered_set>

namespace ardentia {

namespace {

ExportKind ExportKindOf(SiteColumn field) {
    switch (field) {
    case SiteColumn::id:
        return ExportKind::Integer;
    case SiteColumn::checkdate:
        return ExportKind::DateTime;
    default:
        return ExportKind::Text;
    }
}

} // namespace

SiteGrid::SiteGrid(SiteDataset& AdoSiteInfo, QWidget* parent)
    : QTableView(parent), m_list(&AdoSiteInfo), m_model(new SiteGridModel(AdoSiteInfo, this)),
      m_delegate(new SiteGridDelegate(this)), m_openUrl(OpenUrlOnDesktop) {
    InstallSiteGridAccessible();
    setObjectName(QStringLiteral("DBGridEh1"));
    // The model first: naming the grid makes its accessible interface, which needs the model.
    setModel(m_model);
    setAccessibleName(QStringLiteral("网站列表"));
    setItemDelegate(m_delegate);

    setFont(SongFont(12));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    setSortingEnabled(false);
    setShowGrid(true);
    setFrameShape(QFrame::NoFrame);
    // Grid lines grey: the table takes their colour from the palette's mid tone.
    QPalette lines = palette();
    lines.setColor(QPalette::Mid, QColor(128, 128, 128));
    setPalette(lines);

    // Uniform fixed rows keep a list of 100,000 sites as quick as a short one: the view never
    // asks the model for a row's size.
    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setFont(SongFont(10));
    rows->setFixedWidth(14);
    rows->setSectionsClickable(false);

    QHeaderView* titles = horizontalHeader();
    titles->setFont(SongFont(12));
    titles->setFixedHeight(kTitleHeight);
    titles->setMinimumSectionSize(8);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setSectionsMovable(true);
    titles->setSectionsClickable(false);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignCenter);
    QStringList names;
    std::vector<int> widths;
    for (int c = 0; c < SiteGridModel::kColumnCount; ++c) {
        const std::string_view name = ColumnInfo(SiteGridModel::Columns()[c].field).name;
        names << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        widths.push_back(defaultColumnWidth(c));
    }
    m_layout = std::make_unique<SiteGridLayout>(titles, std::move(names), std::move(widths));
    titles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(titles, &QWidget::customContextMenuRequested, this, &SiteGrid::showColumnMenu);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SiteGrid::showRowMenu);
    // A reload brings every row back.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_filtering)
            return;
        showAllSites();
        emit filterCleared();
    });

    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SiteGrid::shownRowsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &SiteGrid::shownRowsChanged);
    connect(m_model, &SiteGridModel::currentRowChanged, this, &SiteGrid::followList);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { followView(current); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { DBGridEh1DblClick(); });
    followList(m_model->currentRow());
}

int SiteGrid::defaultColumnWidth(int column) const {
    const SiteGridColumn& info = SiteGridModel::Columns()[column];
    int width = info.width;
    if (info.widest) {
        // Five pixels in from the left, as the cells are drawn, and as many on the right.
        const QFontMetrics metrics(font());
        width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(info.widest)) + 10);
    }
    // The widths are those of the cells; the grid line beside each cell comes on top.
    return width + (showGrid() ? 1 : 0);
}

SiteGrid::~SiteGrid() {
    // The columns as the user leaves them, while the titles still hold them.
    try {
        m_layout->save();
    } catch (...) {
        // Nothing to tell anyone at this point: the layout stays as it was saved last.
    }
    m_layout.reset();
    // The model leaves the list's listeners before the view goes.
    setModel(nullptr);
    delete m_model;
}

void SiteGrid::followList(int row) {
    m_following = true;
    if (row < 0) {
        selectionModel()->clear();
    } else {
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex target = m_model->index(row, column);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        scrollTo(target);
    }
    m_following = false;
}

void SiteGrid::followView(const QModelIndex& current) {
    // The view moves its current index by itself while rows go (a dropped pending record): the
    // list moves its cursor then on its own, and the grid follows it.
    if (m_following || !current.isValid() || m_list->controlsDisabled() || m_model->listChanging())
        return;
    if (current.row() == m_list->currentRow())
        return;
    try {
        m_list->moveTo(current.row());
    } catch (const std::exception& error) {
        // A pending record that could not be stored keeps the cursor where it was.
        MessageBox::Error(this, QString::fromUtf8(error.what()));
        followList(m_list->currentRow());
    }
}

void SiteGrid::DBGridEh1DblClick() {
    if (!m_list->isOpen() || m_list->isEmpty())
        return;
    // The grid's own current row: the list's cursor while the grid is attached, and the row the
    // user sees while a batch run walks the list.
    const int row = currentIndex().isValid() ? currentIndex().row() : m_list->currentRow();
    if (row < 0)
        return;
    const QString siteurl = m_model->storedText(row, SiteColumn::siteurl);
    if (const auto url = SiteAddressUrl(siteurl))
        OpenPage(this, *url, m_openUrl);
    else if (!TrimControls(siteurl).isEmpty())
        ReportPageNotOpened(this, TrimControls(siteurl));
}

std::vector<ExportColumn> SiteGrid::exportColumns() const {
    std::vector<ExportColumn> columns;
    const QHeaderView* titles = horizontalHeader();
    int lastLogical = -1;
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        if (titles->isSectionHidden(logical))
            continue;
        lastLogical = logical;
        const SiteColumn field = SiteGridModel::Columns()[logical].field;
        ExportColumn column;
        column.title = m_model->headerData(logical, Qt::Horizontal).toString().toStdString();
        column.field = std::string(ColumnInfo(field).name);
        column.kind = ExportKindOf(field);
        column.width = titles->sectionSize(logical);
        columns.push_back(std::move(column));
    }
    // The last shown column stretches to the window's edge: the sheet gets its own width.
    if (lastLogical >= 0)
        columns.back().width = m_layout->naturalWidth(lastLogical);
    return columns;
}

void SiteGrid::showColumnMenu(const QPoint& position) {
    // Showing and hiding columns; the export follows what is shown. The last shown column stays.
    QHeaderView* titles = horizontalHeader();
    // Not modal (a batch check letting events through goes on while it is open); it goes when
    // closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    int shown = 0;
    for (int c = 0; c < titles->count(); ++c)
        shown += titles->isSectionHidden(c) ? 0 : 1;
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        QAction* action = menu->addAction(m_model->headerData(logical, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!titles->isSectionHidden(logical));
        action->setEnabled(titles->isSectionHidden(logical) || shown > 1);
        connect(action, &QAction::toggled, this, [this, titles, logical](bool on) {
            titles->setSectionHidden(logical, !on);
            announceShownChange();
        });
    }
    menu->popup(titles->mapToGlobal(position));
}

void SiteGrid::showRowMenu(const QPoint& position) {
    const QModelIndex at = indexAt(position);
    if (!at.isValid())
        return;
    setCurrentIndex(at);
    // Not modal, like the column menu.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* history = menu->addAction(QStringLiteral("检查历史"));
    history->setObjectName(QStringLiteral("HistoryMenuItem"));
    connect(history, &QAction::triggered, this, &SiteGrid::historyRequested);
    menu->popup(viewport()->mapToGlobal(position));
}

void SiteGrid::showOnlySites(const std::vector<std::int64_t>& ids) {
    const std::unordered_set<std::int64_t> shown(ids.begin(), ids.end());
    m_filtering = true;
    for (int row = 0; row < m_model->rowCount(); ++row)
        setRowHidden(row, !shown.contains(m_list->idAt(row)));
    emit shownRowsChanged();
    announceShownChange();
}

void SiteGrid::showAllSites() {
    m_filtering = false;
    for (int row = 0; row < m_model->rowCount(); ++row)
        setRowHidden(row, false);
    emit shownRowsChanged();
    announceShownChange();
}

void SiteGrid::announceShownChange() {
    if (!QAccessible::isActive())
        return;
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

void SiteGrid::keyPressEvent(QKeyEvent* event) {
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & Qt::ControlModifier)) {
        const bool back =
            event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // The widgets' own chain, past the view's cell-by-cell Tab: forward to the toolbar's
        // first button, back to its last.
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void SiteGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The view names the focused cell by its place among all rows and columns; a screen reader
    // counts only the shown ones: it is told again, by the cell itself.
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    if (QAccessibleInterface* cell = table != nullptr ? table->focusChild() : nullptr) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

int SiteGrid::shownRowCount() const {
    int shown = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        shown += isRowHidden(row) ? 0 : 1;
    return shown;
}

} // namespace ardentia
