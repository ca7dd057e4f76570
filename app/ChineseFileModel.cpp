/*
 * Supplies the Chinese texts a Qt file dialog shows in its size, type and date columns. A proxy
 * over the dialog's file system model rewrites the display role of those columns using the static
 * formatters here. MakeFileDialogChinese installs that proxy and sizes the columns. Type names
 * come from the shared MIME database's XML files; each type's file is read once and cached
 * process-wide, and each path's name is cached again in the model.
 */
#include "app/ChineseFileModel.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QStandardPaths>
#include <QTreeView>
#include <QXmlStreamReader>

namespace ardentia {
namespace {

QLocale Chinese() {
    return QLocale(QLocale::Chinese, QLocale::China);
}

// The Chinese comment of a MIME type from its file in the shared MIME database
// (share/mime/<type>.xml holds the comments in every language); empty when there is none.
QString MimeCommentInChinese(const QString& mimeName) {
    // The cache is shared by every model and guarded by a mutex. A type without a Chinese comment
    // is cached as empty, so its file is parsed only once.
    static QMutex lock;
    static QHash<QString, QString> known;
    const QMutexLocker guard(&lock);
    if (const auto found = known.constFind(mimeName); found != known.constEnd())
        return *found;
    QString comment;
    QString fallback; // plain "zh"
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               QStringLiteral("mime/") + mimeName + QStringLiteral(".xml"));
    QFile xml(file);
    if (!file.isEmpty() && xml.open(QIODevice::ReadOnly)) {
        QXmlStreamReader reader(&xml);
        // The first zh_CN comment ends the scan. Only the first plain zh comment is kept.
        while (!reader.atEnd() && comment.isEmpty()) {
            if (reader.readNext() != QXmlStreamReader::StartElement ||
                reader.name() != QLatin1String("comment"))
                continue;
            const QString lang = reader.attributes().value(QStringLiteral("xml:lang")).toString();
            if (lang == QLatin1String("zh_CN"))
                comment = reader.readElementText();
            else if (lang == QLatin1String("zh") && fallback.isEmpty())
                fallback = reader.readElementText();
        }
    }
    // The plain zh comment is used only when no zh_CN comment was found; with neither, the result
    // stays empty.
    if (comment.isEmpty())
        comment = fallback;
    known.insert(mimeName, comment);
    return comment;
}

} // namespace

QString ChineseFileModel::TypeName(const QFileInfo& info) {
    if (info.isDir())
        return QStringLiteral("文件夹");
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(info);
    QString name = MimeCommentInChinese(type.name());
    // The default type's comment is skipped, so an unknown file falls back to its suffix: data.xyz
    // becomes "XYZ 文件", and a file without a suffix becomes "文件".
    if (name.isEmpty() && !type.isDefault())
        name = type.comment();
    if (name.isEmpty())
        name = info.suffix().isEmpty() ? QStringLiteral("文件")
                                       : info.suffix().toUpper() + QStringLiteral(" 文件");
    return name;
}

QString ChineseFileModel::ShownDate(const QDateTime& time) {
    if (!time.isValid())
        return {};
    return Chinese().toString(time, QStringLiteral("yyyy/M/d HH:mm"));
}

// Under 1024 bytes the count is exact. Otherwise the size is divided by 1024 until it is under
// 1024 or reaches TB, with one decimal below 10: 1536 gives "1.5 KB", 20480 gives "20 KB".
QString ChineseFileModel::ShownSize(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" 字节");
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return Chinese().toString(value, 'f', value < 10.0 ? 1 : 0) + QLatin1Char(' ') +
           QLatin1String(kUnits[unit]);
}

QVariant ChineseFileModel::data(const QModelIndex& index, int role) const {
    // Only the display text of a file system model is rewritten; any other role, source model or
    // invalid index passes through unchanged.
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr || !index.isValid() || role != Qt::DisplayRole)
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
    case SizeColumn: {
        const QFileInfo info = files->fileInfo(source);
        return info.isDir() ? QString() : ShownSize(files->size(source));
    }
    // The MIME lookup reads files, so each path's name is kept in m_typeNames after its first
    // request.
    case TypeColumn: {
        const QString path = files->filePath(source);
        if (const auto found = m_typeNames.constFind(path); found != m_typeNames.constEnd())
            return *found;
        const QString name = TypeName(files->fileInfo(source));
        m_typeNames.insert(path, name);
        return name;
    }
    case DateColumn:
        return ShownDate(files->lastModified(source));
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

void MakeFileDialogChinese(QFileDialog& dialog) {
    // Made non-native first, because the proxy model and locale reach only Qt's own widget dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLocale(Chinese());
    dialog.setProxyModel(new ChineseFileModel(&dialog));
    // Wide enough that no date is cut, and the type and size columns for their Chinese texts.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        const QFontMetrics metrics(list->font());
        // Each column gets three average characters of padding beyond its sample text.
        const int pad = 3 * metrics.averageCharWidth();
        header->resizeSection(ChineseFileModel::DateColumn,
                              metrics.horizontalAdvance(QStringLiteral("2026/12/31 23:59")) + pad);
        header->resizeSection(ChineseFileModel::TypeColumn,
                              metrics.horizontalAdvance(QStringLiteral("纯文本文档纯文本")) + pad);
        header->resizeSection(ChineseFileModel::SizeColumn,
                              metrics.horizontalAdvance(QStringLiteral("1023 字节")) + pad);
    }
    // Grows the dialog to at least 760 by 460 but never shrinks it.
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 460));
}

} // namespace ardentia
