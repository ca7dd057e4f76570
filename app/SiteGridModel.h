#pragma once
// The site grid's model: the nine shown columns of the site list (AdoSiteInfo), read straight from
// the list's rows when the view asks. It follows the list through its listener calls, so rows
// appear, change and vanish one by one. While the list's controls are disabled (a batch run, an
// import) it hears nothing and keeps the row count it last announced, until the list sends its
// one reset.

#include "store/SiteDataset.h"
#include "store/SiteSchema.h"

#include <QAbstractTableModel>
#include <QString>
#include <array>

namespace ardentia {

struct SiteGridColumn {
    SiteColumn field;
    const char* title; // UTF-8
    int width;         // pixels of the cell, grid line not counted (at least)
    bool centred;      // cells centred; the others are left-aligned
    // A long value the column shows whole at first start, UTF-8; nullptr for none. The column is
    // made wider than width when the grid's font needs it.
    const char* widest = nullptr;
};

class SiteGridModel : public QAbstractTableModel, private SiteDatasetListener {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 9;
    static const std::array<SiteGridColumn, kColumnCount>& Columns();

    enum Role {
        // The stored text of the cell's column, untrimmed ("" for no value).
        StoredTextRole = Qt::UserRole + 1,
        // The row's is_register, as stored ("" for no value).
        IsRegisterRole,
    };

    // The model must be destroyed before the list.
    explicit SiteGridModel(SiteDataset& list, QObject* parent = nullptr);
    ~SiteGridModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    SiteDataset& list() const { return *m_list; }
    // The list's current row as last heard; -1 for none.
    int currentRow() const { return m_current; }
    // True while the list is in the middle of inserting, removing or reloading rows.
    bool listChanging() const { return m_changing; }

    // The text a cell shows (ShownSiteText: the long-text columns trimmed, checkdate in its shown
    // form); column counts the grid's columns.
    QString shownText(int row, int column) const;
    QString storedText(int row, SiteColumn field) const;

signals:
    // The list's cursor moved (also after a reset and when its controls are enabled again).
    void currentRowChanged(int row);

private:
    void rowAboutToBeInserted(int row) override;
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int row) override;
    void rowChanged(int row) override;
    void aboutToReset() override;
    void reset() override;
    void currentChanged(int row) override;
    void stateChanged(DatasetState state) override;

    void indicatorChanged(int row);

    SiteDataset* m_list;
    int m_rowCount = 0;
    int m_current = -1;
    DatasetState m_state = DatasetState::Inactive;
    bool m_changing = false;
};

} // namespace ardentia
