#pragma once
// What Qt's own file dialog lists, in Chinese whatever the system's locale: the type column names
// a folder "文件夹" and a file by its type's Chinese name from the shared MIME database, the date
// column shows the whole date and time in the Chinese form, and sizes are counted in Chinese
// units. The dialog's file system model otherwise follows the system's locale, where Qt's own
// translation does not reach.

#include <QHash>
#include <QIdentityProxyModel>
#include <QString>

class QFileDialog;
class QFileInfo;

namespace ardentia {

class ChineseFileModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // The dialog's columns.
    enum Column { NameColumn = 0, SizeColumn = 1, TypeColumn = 2, DateColumn = 3 };

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The Chinese name of a file's type: "文件夹" for a folder, else the name the MIME database
    // gives in Chinese, else Qt's own name of the type.
    static QString TypeName(const QFileInfo& info);

    // A modification time as the date column shows it, e.g. "2026/12/15 15:47".
    static QString ShownDate(const QDateTime& time);

    // A size as the size column shows it, e.g. "512 字节", "1.5 KB".
    static QString ShownSize(qint64 bytes);

private:
    mutable QHash<QString, QString> m_typeNames; // by file path
};

// Puts the model into a non-native file dialog, in the Chinese locale, with the date column
// wide enough for a whole date.
void MakeFileDialogChinese(QFileDialog& dialog);

} // namespace ardentia
