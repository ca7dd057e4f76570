#include "app/Application.h"

#include "shell/MessageBox.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

namespace ardentia {

bool InstallChineseTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/app/korvane.svg"));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The application name gives the main window its X11 class "Korvane".
    // No display name: Qt would add it to every window's caption.
    setApplicationName(QStringLiteral("Korvane"));
    setWindowIcon(ProgramIcon());
    // Hiding the main window and closing notices never end the program; only its exit command
    // does.
    setQuitOnLastWindowClosed(false);
    InstallChineseTranslation(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Commands catch their own errors; this is the last stop for one that escapes elsewhere.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        MessageBox::Error(nullptr, QString::fromUtf8(error.what()));
    } catch (...) {
        MessageBox::Error(nullptr, QStringLiteral("未知错误"));
    }
    return false;
}

} // namespace ardentia
