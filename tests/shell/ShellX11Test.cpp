// The tray icon and the notices on a real X display with a window manager and a notification
// area (run by scripts/with-xvfb.sh): the icon embedded once, removed with its component, real
// clicks on it, and a notice that takes no focus and rests on the desktop's work area.
#include "shell/MsgFrm.h"
#include "shell/SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace ardentia;

namespace {

// Drives the program's tray icon and a notice on a live X display, and checks the results with the
// desktop's own tools. Output runs xwininfo, xprop, xdotool and wmctrl, and small parsers turn
// their text into window geometry, parentage and the work area. ShowTray makes an active icon and
// waits until the notification area has embedded it. It returns the icon's centre on the screen,
// where xdotool then moves and clicks the real pointer. Each test waits with qWaitFor for outside
// effects, because the window manager and the notification area act asynchronously.
QString Output(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // Waits at most ten seconds. Whatever the program wrote by then is still read and returned.
    process.waitForFinished(10000);
    if (status != nullptr)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The geometry of an X window on the screen, from xwininfo; empty when there is no such window.
QRect XGeometry(WId window) {
    int status = 0;
    const QString info = Output(QStringLiteral("xwininfo"),
                                {QStringLiteral("-id"), QString::number(window)}, &status);
    // xwininfo exits non-zero for an id with no window. The null rect this returns is what
    // IsXWindowAlive tests.
    if (status != 0)
        return {};
    const auto field = [&info](const char* name) {
        // Matches lines such as "Width: 242" and captures the signed number after the colon. A
        // missing field becomes 0.
        const QRegularExpression pattern(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

bool IsXWindowAlive(WId window) {
    return !XGeometry(window).isNull();
}

// Whether the window has been taken in by another one (the notification area) rather than
// standing on the root window.
bool IsEmbedded(WId window) {
    const QString tree =
        Output(QStringLiteral("xwininfo"),
               {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(window)});
    // The second group matches only when the parent is the root. An empty capture therefore means
    // some other window holds this one.
    const QRegularExpression parent(
        QStringLiteral("Parent window id: (\\S+)( \\(the root window\\))?"));
    const QRegularExpressionMatch match = parent.match(tree);
    return match.hasMatch() && match.captured(2).isEmpty();
}

// The platform's windows of the icons this program has in the notification area.
std::vector<QWidget*> TrayIconWindows() {
    std::vector<QWidget*> windows;
    // Only visible windows count, so a hidden tray window left over does not look like a second
    // icon.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys") && widget->isVisible())
            windows.push_back(widget);
    return windows;
}

QIcon SomeIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

void Xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

QRect WorkArea() {
    const QString info =
        Output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    // Keeps the text after '=' and reads its first four comma-separated numbers as x, y, width and
    // height. For "= 0, 24, 1024, 720" this gives QRect(0, 24, 1024, 720). Missing values become
    // 0.
    const QStringList numbers = info.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    return {numbers.value(0).trimmed().toInt(), numbers.value(1).trimmed().toInt(),
            numbers.value(2).trimmed().toInt(), numbers.value(3).trimmed().toInt()};
}

struct ShownTray {
    std::unique_ptr<TSysTray> tray;
    QPoint centre;
};

ShownTray ShowTray(QObject* owner) {
    ShownTray shown{std::make_unique<TSysTray>(owner), {}};
    shown.tray->SetIcon(SomeIcon());
    shown.tray->SetHint(QStringLiteral("Ardentia"));
    shown.tray->SetActive(true);
    QSystemTrayIcon* icon = shown.tray->findChild<QSystemTrayIcon*>();
    // EXPECT rather than ASSERT, since this helper returns a value. It waits for a placed icon,
    // exactly one tray window, and that window embedded.
    EXPECT_TRUE(QTest::qWaitFor(
        [icon] {
            return !icon->geometry().isEmpty() && TrayIconWindows().size() == 1 &&
                   IsEmbedded(TrayIconWindows().front()->winId());
        },
        5000));
    // Let the notification area settle the icon's place.
    QTest::qWait(300);
    // Screen coordinates, used as given by the xdotool mousemove in each test.
    shown.centre = icon->geometry().center();
    return shown;
}

} // namespace

TEST(SysTrayX11, ActiveTwiceAddsOneIconAndDestroyingRemovesIt) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    auto tray = std::make_unique<TSysTray>(nullptr);
    tray->SetIcon(SomeIcon());
    tray->SetActive(true);
    // The second activation must not add an icon. The wait at the next check gives a late
    // duplicate time to appear.
    tray->SetActive(true);
    ASSERT_TRUE(QTest::qWaitFor([] { return TrayIconWindows().size() == 1; }, 5000));
    const WId window = TrayIconWindows().front()->winId();
    ASSERT_TRUE(QTest::qWaitFor([window] { return IsEmbedded(window); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(TrayIconWindows().size(), 1u);

    // Destroying the component must remove both the Qt window and the X window behind it.
    tray.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [window] { return TrayIconWindows().empty() && !IsXWindowAlive(window); }, 5000));
}

TEST(SysTrayX11, ARightPressPopsTheMenuWithItsRightEdgeAtTheCursor) {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ShownTray shown = ShowTray(&owner);
    QMenu menu;
    menu.addAction(QStringLiteral("显示主窗口"));
    menu.addAction(QStringLiteral("退出程序"));
    shown.tray->SetPopupMenu(&menu);
    std::vector<std::string> log;
    QRect menuAt;
    QPoint cursorAt;
    // The menu is not modal: it is up by the time the event handler runs.
    shown.tray->OnIconMouseDown = [&](TSysTray*, TMouseButton button, int, int) {
        // The menu is noted only if it is already the active popup when the press arrives. The log
        // order "menu" then "down right" shows it popped before the handler ran.
        if (QApplication::activePopupWidget() == &menu && menu.isVisible()) {
            menuAt = menu.geometry();
            cursorAt = QCursor::pos();
            log.push_back("menu");
        }
        log.push_back(button == mbRight ? "down right" : "down left");
    };

    // Polls every 20 ms and closes the menu with Escape, so the popup does not hold the pointer
    // for the rest of the run.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QApplication::activePopupWidget() == &menu && menu.isVisible())
            QTest::keyClick(&menu, Qt::Key_Escape);
    });
    closer.start();
    // X button 3 is the right button.
    Xdotool({QStringLiteral("mousemove"), QString::number(shown.centre.x()),
             QString::number(shown.centre.y()), QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(QTest::qWaitFor([&log] { return log.size() == 2; }, 5000));
    EXPECT_EQ(log, (std::vector<std::string>{"menu", "down right"}));
    EXPECT_EQ(cursorAt, shown.centre);
    // The menu's right edge, x plus width, lands exactly on the cursor's x.
    EXPECT_EQ(menuAt.x() + menuAt.width(), shown.centre.x());
}

TEST(SysTrayX11, ALeftDoubleClickArrivesAsAPressAndThenTheDoubleClick) {
    ShownTray shown = ShowTray(nullptr);
    std::vector<std::string> log;
    shown.tray->OnIconMouseDown = [&log](TSysTray*, TMouseButton button, int, int) {
        log.push_back(button == mbLeft ? "down left" : "down right");
    };
    shown.tray->OnIconDoubleClick = [&log](TSysTray*, TMouseButton button, int x, int y) {
        log.push_back(button == mbLeft ? "double left" : "double right");
    };
    // Two left clicks 60 ms apart. The expected log has one press followed by the double click,
    // with no second press.
    Xdotool({QStringLiteral("mousemove"), QString::number(shown.centre.x()),
             QString::number(shown.centre.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
             QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("60"),
             QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&log] { return log.size() >= 2; }, 5000));
    // Leaves time for any extra event to reach the log before it is compared.
    QTest::qWait(200);
    EXPECT_EQ(log, (std::vector<std::string>{"down left", "double left"}));
}

TEST(NoticeX11, TakesNoFocusAndRestsFlushWithTheWorkAreaAboveThePanel) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("working"));
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QString focused = QString::number(window.winId());
    // xdotool prints the focused window's id in decimal, the same form as the number built from
    // winId above.
    ASSERT_TRUE(QTest::qWaitFor(
        [&focused] {
            return Output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")})
                       .trimmed() == focused;
        },
        5000));

    ShowNotice(QStringLiteral("批量检查网站备案情况完成！"), nkInfo);
    TMsgForm* notice = LivingNotices().back();
    // The delay timer runs only once the notice has come to rest.
    ASSERT_TRUE(QTest::qWaitFor([notice] { return notice->tmDelay->isActive(); }, 5000));
    QTest::qWait(200);

    // Qt and the X server must both still name the working window as focused.
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(Output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(),
              focused);
    // No taskbar entry: the window manager does not list it.
    EXPECT_FALSE(
        Output(QStringLiteral("wmctrl"), {QStringLiteral("-l")}).contains(QStringLiteral(" Msg")));

    const QRect area = WorkArea();
    // A work area as tall as the screen means no panel reserves space, and then the placement
    // check below would prove nothing.
    ASSERT_LT(area.height(), QApplication::primaryScreen()->geometry().height())
        << "the panel's strut";
    const QRect placed = XGeometry(notice->winId());
    // Right edge one pixel inside the work area, bottom flush with it. For an area of (0, 24,
    // 1024, 720) and a 242 by 137 notice, this gives (781, 607, 242, 137).
    EXPECT_EQ(placed, QRect(area.x() + area.width() - notice->width() - 1,
                            area.y() + area.height() - notice->height(), notice->width(),
                            notice->height()));
    // Removes the notice from the module-wide list so it does not outlive this test.
    DestroyAllNotices();
}
