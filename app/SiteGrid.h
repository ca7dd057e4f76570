#pragma once
// The site grid (the main window's DBGridEh1): a read-only table of the site list with one row
// per record, whole-row selection, the current record marked in the indicator column, every cell
// drawn in its row's status colour. The last shown column stretches to the window's edge; the
// user's column widths, order and hidden columns are kept between starts (SiteGridLayout). The grid
// and the list's cursor follow each other, except while the list's controls are disabled: then the
// grid stays as it was and clicks in it do not move the cursor (a batch run owns it). Screen
// readers see only the rows and columns that are shown (SiteGridAccessible).

#include "exchange/SiteExport.h"
#include "shell/PageOpener.h"

#include <QTableView>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ardentia {

class SiteDataset;
class SiteGridModel;
class SiteGridDelegate;
class SiteGridLayout;

class SiteGrid : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kTitleHeight = 16;

    // The grid must be destroyed before the list.
    explicit SiteGrid(SiteDataset& AdoSiteInfo, QWidget* parent = nullptr);
    ~SiteGrid() override;

    SiteGridModel& siteModel() const { return *m_model; }

    // A column's width at first start: its width in the column table, or what its widest value
    // needs in the grid's font, whichever is more; grid line included. column is logical.
    int defaultColumnWidth(int column) const;

    // The visible columns in their current order with their titles: what the export writes.
    std::vector<ExportColumn> exportColumns() const;

    // The double click: opens the current site's siteurl in the desktop's browser, when it is a
    // web address (see SiteAddressUrl). Another address, or one no program opens, is named in a
    // box "无法打开网页：…"; a site without siteurl opens nothing.
    void DBGridEh1DblClick();

    // Where addresses go; the desktop's browser unless a test says otherwise.
    using UrlOpener = ::ardentia::UrlOpener;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // Shows only the rows of these sites (by id); every row again with an empty filter. A reload
    // of the list shows every row again and tells filterCleared.
    void showOnlySites(const std::vector<std::int64_t>& ids);
    void showAllSites();
    bool filtering() const { return m_filtering; }
    // The rows not hidden by the filter.
    int shownRowCount() const;

signals:
    // The row menu's "检查历史" for the current site.
    void historyRequested();
    // The list was reloaded while only some sites were shown: every row shows again.
    void filterCleared();
    // The filter was set or cleared, or rows came or went: filtering() or shownRowCount() may
    // say something new.
    void shownRowsChanged();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Tab moves between the cells; Ctrl+Tab and Ctrl+Shift+Tab leave the grid for the next or
    // the previous control (the toolbar's buttons).
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Tells accessibility clients that the shown rows or columns changed.
    void announceShownChange();
    void followList(int row);
    void showRowMenu(const QPoint& position);
    void followView(const QModelIndex& current);
    void showColumnMenu(const QPoint& position);

    SiteDataset* m_list;
    SiteGridModel* m_model;
    SiteGridDelegate* m_delegate;
    std::unique_ptr<SiteGridLayout> m_layout;
    UrlOpener m_openUrl;
    bool m_following = false;
    bool m_filtering = false;
};

} // namespace ardentia
