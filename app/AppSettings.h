#pragma once
// The fixed settings of the desktop program, which main hands to the main window. The program
// takes them from the build; tests hand their own. The user's own settings live in the settings
// file named here and are read when they are used.

#include "check/BatchRun.h"

#include <QString>
#include <QUrl>
#include <filesystem>
#include <string>

namespace ardentia {

inline constexpr const char* kAboutPageFileName = "about.html";

struct AppSettings {
    std::string registryHost; // host[:port] of the filing registry's query page, by default
    QUrl homePage;         // what "关于我们" and "官方网站" open in the desktop's browser
    QString dataDirectory; // where SiteDB.dll and QQWry.Dat lie
    // The user's settings file (the registry host, the delay, the schedule); empty: none, the
    // values above and the other defaults hold, and the settings command is off.
    std::filesystem::path settingsFile;
    // How a batch check waits after registry queries that failed one after another.
    RegistryBackoff backoff{};
};

// The build's settings with the data files beside the executable and the user's settings file.
// An empty home page setting means the about page that lies beside the executable. Needs the
// application object.
AppSettings BuildAppSettings();

} // namespace ardentia
