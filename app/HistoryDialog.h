#pragma once
// "检查历史": every stored check result of one site, newest first, the results that changed the
// filing marked. Read once when the dialog opens; it holds no lock on the database.

#include <QDialog>
#include <cstdint>

class QTableWidget;

namespace ardentia {

class SiteDatabase;

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // Throws Error when the history cannot be read.
    HistoryDialog(SiteDatabase& database, std::int64_t siteId, const QString& siteName,
                  QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }

private:
    QTableWidget* m_table;
};

} // namespace ardentia
