// The program itself, started as a user starts it, on a private X display with a window manager
// and a notification area (run by scripts/with-xvfb.sh): a second start against a running one,
// starts at the same moment, the close and minimise requests of the window manager, and the tray
// icon's menu and double click.
#include "store/SiteSchema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Returns only what the tool wrote to standard output, read as UTF-8. A tool still running after
// 10 s gives whatever it had written by then, so a check built on it sees fewer windows rather
// than hanging.
QString Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// QProcess::execute gives the exit code, or a negative value when the tool could not start or
// crashed, so both count as failures. The assertion ends only this helper, not the calling test.
void RunTool(const QString& program, const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(program, arguments), 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString();
}

// The program's windows that the window manager lists (the taskbar's entries).
QStringList MainWindows() {
    QStringList windows;
    const QStringList lines =
        Output(QStringLiteral("wmctrl"), {QStringLiteral("-lx")}).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.contains(QStringLiteral(" korvane.Korvane ")))
            windows << line.section(QLatin1Char(' '), 0, 0);
    return windows;
}

// The program's icons in the notification area: its small windows, with their centres.
std::vector<QPoint> TrayIcons() {
    std::vector<QPoint> icons;
    // Matches an xwininfo -tree line for a window of class ("korvane" "Korvane"). It captures
    // width and height, skips the offsets relative to the parent, and captures the absolute +X+Y
    // that follow.
    const QRegularExpression line(QStringLiteral(
        "\\(\"korvane\" "
        "\"Korvane\"\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    const QString tree =
        Output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (auto match = line.globalMatch(tree); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        const int width = m.captured(1).toInt();
        const int height = m.captured(2).toInt();
        // Only windows of at most 48x48 count as tray icons, which keeps the main window out. For
        // example, 22x22 at absolute +100+5 gives the centre (111, 16), where later clicks are
        // aimed.
        if (width <= 48 && height <= 48)
            icons.emplace_back(m.captured(3).toInt() + width / 2,
                               m.captured(4).toInt() + height / 2);
    }
    return icons;
}

// A window unmapped by hiding, or still being shown, reports another map state, so this is false
// until the window is actually on screen.
bool IsViewable(const QString& window) {
    return Output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
        .contains(QStringLiteral("Map State: IsViewable"));
}

class ProgramTest : public ::testing::Test {
protected:
    // Each test runs its own copy of the program, in a fresh temporary folder beside a newly
    // created SiteDB.dll.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString program =
            QDir(qEnvironmentVariable("ARDENTIA_BIN_DIR")).filePath(QStringLiteral("korvane"));
        // QFile::copy refuses to overwrite; the target folder is new, so a failure here means the
        // built program was not found under ARDENTIA_BIN_DIR.
        ASSERT_TRUE(QFile::copy(program, Program())) << program.toStdString();
        ardentia::CreateSiteDatabaseFile(
            m_dir.filePath(QStringLiteral("SiteDB.dll")).toStdString());
        // What an earlier test's program left must be gone.
        ASSERT_TRUE(
            QTest::qWaitFor([] { return MainWindows().isEmpty() && TrayIcons().empty(); }, 5000));
    }

    // Any process a test left running is killed, including one the test expected to end, so it
    // cannot show up in the next test's window counts.
    void TearDown() override {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString Program() const { return m_dir.filePath(QStringLiteral("korvane")); }

    // Output is forwarded to the test's own, so Output() cannot read these processes. The fixture
    // keeps ownership, and the returned pointer stays valid until the fixture is destroyed.
    QProcess* Start() {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(Program(), {});
        EXPECT_TRUE(process->waitForStarted(5000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Starts the program and waits until its window and its tray icon are there.
    QProcess* StartRunning() {
        QProcess* process = Start();
        // Exactly one of each, so a start that made a second window or icon fails here.
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return MainWindows().size() == 1 && TrayIcons().size() == 1; }, 10000));
        QTest::qWait(300); // the first showing's work
        return process;
    }

    // ASSERT only returns from this helper; the exit checks are skipped when the process has not
    // ended within 10 s.
    static void ExpectEndedAtOnceWithoutTrace(QProcess* later) {
        ASSERT_TRUE(later->waitForFinished(10000));
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later->exitCode(), 0);
    }

    // The second start must neither add a tray icon nor leave the window unmapped. The front
    // window is only read after the size is confirmed as 1.
    static void ExpectShownAgain() {
        ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().size() == 1; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([] { return IsViewable(MainWindows().front()); }, 5000));
        EXPECT_EQ(TrayIcons().size(), 1u);
    }

    // Holds the program copy and the database; it is removed when the fixture is destroyed.
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

TEST_F(ProgramTest, ASecondStartShowsTheHiddenWindowAndEndsAtOnce) {
    QProcess* running = StartRunning();
    const QString window = MainWindows().front();
    // --sync waits until the window is active, so alt+F4 reaches this window and not whatever had
    // focus.
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                        window, QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000))
        << "hidden, off the taskbar";
    // Closing only hid the window: the process and its tray icon remain.
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(TrayIcons().size(), 1u);

    ExpectEndedAtOnceWithoutTrace(Start());
    ExpectShownAgain();
    // The same window id comes back, so the running program showed its own window, not one made by
    // the second start.
    EXPECT_EQ(MainWindows().front(), window);
    EXPECT_EQ(running->state(), QProcess::Running);

    // Against a visible window as well: nothing changes but the window coming forward.
    ExpectEndedAtOnceWithoutTrace(Start());
    ExpectShownAgain();
}

TEST_F(ProgramTest, MinimiseAndTheWindowManagersCloseHideTheWindow) {
    QProcess* running = StartRunning();
    const QString window = MainWindows().front();
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window});
    // Minimising drops the window from wmctrl's list as well, like the close above.
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000));
    ExpectEndedAtOnceWithoutTrace(Start());
    ExpectShownAgain();
    // The window shown again must not still carry the minimised state.
    EXPECT_FALSE(Output(QStringLiteral("xprop"),
                        {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
                     .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));

    // wmctrl -c asks the window manager to close the window, the same request its close button
    // sends.
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000));
    // The pause gives an exit caused by the close time to happen before the process is checked.
    QTest::qWait(200);
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(TrayIcons().size(), 1u);
}

TEST_F(ProgramTest, ThreeStartsAtTheSameMomentLeaveOneRunning) {
    std::vector<QProcess*> starts = {Start(), Start(), Start()};
    ASSERT_TRUE(QTest::qWaitFor(
        [&starts] {
            int ended = 0;
            for (QProcess* start : starts)
                ended += start->state() == QProcess::NotRunning;
            return ended == 2;
        },
        20000));
    // Only the ended starts have an exit status; the running one is left to TearDown.
    for (QProcess* start : starts) {
        if (start->state() == QProcess::NotRunning) {
            EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(start->exitCode(), 0);
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().size() == 1 && TrayIcons().size() == 1; },
                                10000));
    // Checked again after a pause, so a window or icon that a losing start made late is still
    // caught.
    QTest::qWait(500);
    EXPECT_EQ(MainWindows().size(), 1);
    EXPECT_EQ(TrayIcons().size(), 1u);
}

TEST_F(ProgramTest, TheTrayIconShowsTheWindowAndItsMenuEndsTheProgram) {
    QProcess* running = StartRunning();
    const QString window = MainWindows().front();
    // The icon's centre is read once; every later click assumes the icon has not moved.
    const QPoint icon = TrayIcons().front();
    const QString x = QString::number(icon.x());
    const QString y = QString::number(icon.y());

    // "显示主窗口", the menu's first item.
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000));
    // Button 3 opens the icon's menu. The 500 ms wait lets it appear before the keys are sent.
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("3")});
    QTest::qWait(500);
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    ExpectShownAgain();

    // A double click on the icon.
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000));
    // Two clicks of button 1, 60 ms apart, make the double click.
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("--repeat"),
             QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("60"),
             QStringLiteral("1")});
    ExpectShownAgain();

    // "退出程序", the menu's last item, while the window is hidden.
    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindows().isEmpty(); }, 5000));
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("3")});
    QTest::qWait(500);
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
    // Choosing the menu's quit item must end the program with a normal exit and code 0, not by a
    // crash or kill.
    ASSERT_TRUE(running->waitForFinished(10000));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
    // The icon goes with the program, which also leaves SetUp's wait for the next test short.
    EXPECT_TRUE(QTest::qWaitFor([] { return TrayIcons().empty(); }, 5000));
}
