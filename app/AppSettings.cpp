/*
 * Builds the program's fixed settings from the build's constants, the executable's directory and
 * the user's settings file.
 */
#include "app/AppSettings.h"

#include "BuildSettings.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>
#include <QDir>

namespace ardentia {

AppSettings BuildAppSettings() {
    AppSettings settings;
    settings.registryHost = std::string(kBuildRegistryHost);
    settings.dataDirectory = QCoreApplication::applicationDirPath();
    settings.settingsFile = UserSettingsFile();
    const QString homePage = QString::fromUtf8(kBuildHomePage.data(), kBuildHomePage.size());
    // An empty build home page falls back to the about page in the data directory, as a local file
    // URL.
    settings.homePage =
        homePage.isEmpty()
            ? QUrl::fromLocalFile(
                  QDir(settings.dataDirectory).filePath(QLatin1String(kAboutPageFileName)))
            : QUrl::fromUserInput(homePage);
    return settings;
}

} // namespace ardentia
