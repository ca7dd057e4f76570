// main of the shell's test programs: a QApplication around the tests.
#include <QApplication>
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
    g_next = qInstallMessageHandler(Filter);
    // CTest lists the cases without the tests' environment; without a display, offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A notice or a hidden window closing must not end a test program.
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
