#pragma once
// A box bound to one column of the site list's current record, as the edit dialog's boxes are:
// it shows the column's value of whichever record is current, a change of its text puts the list
// into edit state (when it was browsing), and the text goes into the column when the box loses
// the focus or when updateRecord() is called before the record is stored. Any change counts, not
// only key presses: a paste, an input method, a program or an accessibility tool setting the text.

#include "store/SiteDataset.h"
#include "store/SiteSchema.h"

#include <QObject>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace ardentia {

class DBFieldLink : public QObject, private SiteDatasetListener {
    Q_OBJECT
public:
    // The link must be destroyed before the list.
    DBFieldLink(SiteDataset& list, SiteColumn field, QLineEdit* box);
    DBFieldLink(SiteDataset& list, SiteColumn field, QPlainTextEdit* box);
    ~DBFieldLink() override;

    // Writes the box's text into the column when it changed since the record was shown. Throws
    // Error when the list cannot take it (closed, empty).
    void updateRecord();

    // Holds the box to at most maxBytes bytes in GBK: a longer text, however it came in, is cut
    // between characters when it is written, and the box then shows what was written.
    void setMaxGbkLength(qsizetype maxBytes) { m_maxGbkLength = maxBytes; }

    bool isModified() const { return m_modified; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DBFieldLink(SiteDataset& list, SiteColumn field, QWidget* box);
    void changed();
    void show(); // the current record's value, unless the box holds typing not yet written
    QString boxText() const;
    void setBoxText(const QString& text);

    void rowChanged(int row) override;
    void reset() override;
    void currentChanged(int row) override;
    void stateChanged(DatasetState state) override;

    SiteDataset* m_list;
    SiteColumn m_field;
    QWidget* m_box;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    qsizetype m_maxGbkLength = 0; // 0: no limit
    bool m_modified = false;
    bool m_showing = false;
};

} // namespace ardentia
