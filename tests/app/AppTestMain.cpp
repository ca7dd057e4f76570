// main of the desktop program's test programs: the program's own application object (its names,
// Qt's Chinese texts, the error box of last resort) around the tests, in a private home folder.
#include "app/Application.h"
#include "tests/support/TempDir.h"
#ifdef ARDENTIA_A11Y_HOSTS
#include "tests/app/A11yHosts.h"
#include "tools/registry_standin/PrivateHostsGtest.h"
#endif

#include <gtest/gtest.h>

namespace {

QtMessageHandler g_next = nullptr;

// The offscreen platform warns at every raise() and at what it has no use for (the tray's
// signals, size hints, keyboard grabs).
void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")) ||
        message.contains(QLatin1String("systemTrayWindowChanged")))
        return;
    g_next(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
#ifdef ARDENTIA_A11Y_HOSTS
    // A program whose tests resolve names: on a hosts file of its own, before any thread starts.
    ardentia::standin::EnterPrivateHostsOrSkipTests(ardentia::test::A11yHostsText());
#endif
    g_next = qInstallMessageHandler(Filter);
    // CTest lists the cases without the tests' environment; without a display, offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests, and the programs they start, keep off the user's own settings file.
    const ardentia::test::TempDir home("ardentia-app-home");
    qputenv("HOME", QByteArray(home.path().c_str()));
    qputenv("XDG_CONFIG_HOME", QByteArray((home / "config").c_str()));
    ardentia::TApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
