#include "shell/PageOpener.h"

#include "shell/MessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace ardentia {

bool OpenUrlOnDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

QString ShownPageAddress(const QUrl& url) {
    if (url.isLocalFile())
        return QDir::toNativeSeparators(url.toLocalFile());
    return url.toDisplayString();
}

void ReportPageNotOpened(QWidget* parent, const QString& address) {
    MessageBox::Information(parent, QStringLiteral("无法打开网页：") + address);
}

bool OpenPage(QWidget* parent, const QUrl& url, const UrlOpener& open) {
    // A browser shown a missing file says little: the program says what is missing instead.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
        MessageBox::Information(parent,
                                QStringLiteral("关于页面文件不存在：") + ShownPageAddress(url));
        return false;
    }
    if (url.isEmpty() || !url.isValid() || !open(url)) {
        ReportPageNotOpened(parent, ShownPageAddress(url));
        return false;
    }
    return true;
}

} // namespace ardentia
