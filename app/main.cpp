// korvane: the desktop program. One runs per user and desktop; a later start makes the running
// one show its window and ends.

#include "app/AppSettings.h"
#include "app/Application.h"
#include "app/SingleInstance.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "用法：korvane [Qt 的选项，如 -platform 或 -display]\n"
    "批量检查网站的备案情况。每个用户和桌面只运行一个：再次启动会显示已在运行的窗口。\n"
    "命令行程序：korvane-cli --help\n"
    "  --version  显示版本并退出\n";

// --help and --version are answered before the application object, which needs a display and
// would reach a running program: they print and touch nothing.
bool AsksFor(int argc, char** argv, std::string_view flag, std::string_view shortFlag) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == flag || (!shortFlag.empty() && argument == shortFlag))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    using namespace ardentia;
    if (AsksFor(argc, argv, "--help", "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (AsksFor(argc, argv, "--version", {})) {
        std::fputs("korvane " ARDENTIA_VERSION "\n", stdout);
        return 0;
    }
    TApplication app(argc, argv);

    TSingleInstance instance(TSingleInstance::DefaultKey());
    switch (instance.Start()) {
    case TSingleInstance::Role::Secondary:
        return 0;
    case TSingleInstance::Role::Failed:
        std::fprintf(stderr, "korvane: %s\n", qUtf8Printable(instance.ErrorText()));
        MessageBox::Error(nullptr, instance.ErrorText());
        return 1;
    case TSingleInstance::Role::Primary:
        break;
    }

    int status;
    {
        TFrm_Main window(BuildAppSettings());
        QObject::connect(&instance, &TSingleInstance::messageReceived, &window,
                         [&window](int message) {
                             if (message == WM_SHOW_INSTANCE)
                                 window.WMShowInstance();
                         });
        QObject::connect(&window, &TFrm_Main::Ended, &app, &QCoreApplication::quit);
        // The desktop session is ending: the program ends with it. Hidden first, the window is
        // not asked to close, which it would refuse, holding the logout up. A batch check going
        // on stops at once (a query in flight dropped), and the program ends then.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] {
            window.hide();
            if (window.BatchRunning())
                window.EndProgram();
            else
                QCoreApplication::quit();
        });
        window.showMaximized();
        status = app.exec();
    }
    // After the main window and its tray icon, the notices still on the screen.
    DestroyAllNotices();
    return status;
}
