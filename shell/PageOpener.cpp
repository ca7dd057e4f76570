/*
 * Opens pages for the shell. OpenUrlOnDesktop starts the desktop opener as a QProcess that nobody
 * waits for, and its signal handlers report a failure after the call has returned. OpenPage checks
 * the address first, then hands it to an opener and shows the box when that fails.
 */
#include "shell/PageOpener.h"

#include "shell/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <QDir>
#include <QFileInfo>

namespace ardentia {

namespace {

QString& DesktopOpener() {
    // Empty until SetDesktopOpener sets it; while empty, each call looks up xdg-open on the PATH
    // again.
    static QString program;
    return program;
}

} // namespace

void SetDesktopOpener(const QString& program) {
    DesktopOpener() = program;
}

bool OpenUrlOnDesktop(const QUrl& url) {
    const QString program = DesktopOpener().isEmpty()
                                ? QStandardPaths::findExecutable(QStringLiteral("xdg-open"))
                                : DesktopOpener();
    // Without an application object the process would have no parent to own it.
    if (program.isEmpty() || !QCoreApplication::instance())
        return false;
    // QDesktopServices::openUrl only says whether xdg-open started; xdg-open then finds no program
    // for the page, says so on its standard error and exits with an error, and nobody hears it.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(program);
    opener->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    auto started = std::make_shared<QElapsedTimer>();
    const QString address = ShownPageAddress(url);
    // The address is copied into the handler, because the call returns long before the process
    // ends.
    const auto report = [address] {
        ReportPageNotOpened(QApplication::activeWindow(), address);
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, report](QProcess::ProcessError error) {
                         // Other errors are left to the finished handler.
                         if (error != QProcess::FailedToStart)
                             return;
                         opener->deleteLater();
                         report();
                     });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, started, report](int exitCode, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         // Example: the opener exits with code 4 after 2 s, which is within 30000
                         // ms, so the box appears; the same exit after a minute is the browser's
                         // own and stays silent.
                         if ((status != QProcess::NormalExit || exitCode != 0) &&
                             !started->hasExpired(kOpenerJudgedForMs))
                             report();
                     });
    started->start();
    opener->start(QIODevice::NotOpen);
    return true;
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
