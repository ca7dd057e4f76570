// Saves of the settings file from several processes at once: the core's lock is QSettings' own
// (QLockFile's file and format), so that the core and QSettings exclude each other, and no save
// loses another one's change.
#include "settings/IniText.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsFileLock.h"
#include "settings/UserSettings.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <QLockFile>
#include <QSettings>
#include <QSysInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ardentia;
using ardentia::test::ReadFileText;
using ardentia::test::TempDir;

namespace {

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Runs work in a child process; its result is the child's exit status.
pid_t Fork(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 101;
        try {
            status = work();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::optional<std::string> ValueInFile(const std::filesystem::path& file, std::string_view key) {
    return IniText(ReadWholeFile(file).value_or(std::string())).value(key);
}

constexpr int kSaves = 150;

// Saves key = 1, 2, ... kSaves with the core, one save at a time. Before each save the file must
// still hold the value saved before: only this process writes that key. Returns how many of its
// saves were lost.
int CoreSaves(const std::filesystem::path& file, std::string_view key) {
    int lost = 0;
    UserSettings settings = DefaultUserSettings();
    for (int i = 1; i <= kSaves; ++i) {
        const auto before = ValueInFile(file, key);
        if (i > 1 && before != std::to_string(i - 1))
            ++lost;
        ApplySetting(settings, key, std::to_string(i));
        SaveUserSettings(file, settings, {key});
    }
    return std::min(lost, 100);
}

// The same through QSettings, with a key of its own, as the desktop program saves its grid.
int QSettingsSaves(const std::filesystem::path& file) {
    int lost = 0;
    QSettings settings(Q(file), QSettings::IniFormat);
    for (int i = 1; i <= kSaves; ++i) {
        const auto before = ValueInFile(file, "qt_saves");
        if (i > 1 && before != std::to_string(i - 1))
            ++lost;
        settings.setValue(QStringLiteral("qt_saves"), i);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return 102;
    }
    return std::min(lost, 100);
}

class SettingsLockTest : public ::testing::Test {
protected:
    TempDir m_dir{"ardentia-settings-lock"};
    std::filesystem::path m_file = m_dir / "Ardentia.ini";
    std::filesystem::path m_lockFile = m_dir / "Ardentia.ini.lock";
};

TEST_F(SettingsLockTest, TwoProcessesSavingOtherKeysLoseNothing) {
    const pid_t delay = Fork([&] { return CoreSaves(m_file, kDelayMsKey); });
    const pid_t hours = Fork([&] { return CoreSaves(m_file, kScheduleHoursKey); });
    EXPECT_EQ(ExitStatus(delay), 0) << "saves of delay_ms lost";
    EXPECT_EQ(ExitStatus(hours), 0) << "saves of schedule_hours lost";
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_EQ(loaded.values.delayMs, kSaves);
    EXPECT_EQ(loaded.values.scheduleHours, kSaves);
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
}

TEST_F(SettingsLockTest, TheCoreAndQSettingsSavingAtOnceLoseNothing) {
    const pid_t core = Fork([&] { return CoreSaves(m_file, kDelayMsKey); });
    const pid_t qt = Fork([&] { return QSettingsSaves(m_file); });
    EXPECT_EQ(ExitStatus(core), 0) << "saves of the core lost";
    EXPECT_EQ(ExitStatus(qt), 0) << "saves of QSettings lost (102: QSettings failed)";
    EXPECT_EQ(ValueInFile(m_file, "delay_ms"), std::to_string(kSaves));
    EXPECT_EQ(ValueInFile(m_file, "qt_saves"), std::to_string(kSaves));
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));
}

TEST_F(SettingsLockTest, TheLockFileIsQLockFiles) {
    {
        const SettingsFileLock lock(m_file);
        ASSERT_TRUE(std::filesystem::exists(m_lockFile));
        QLockFile qt(Q(m_lockFile));
        EXPECT_FALSE(qt.tryLock(0));
        EXPECT_EQ(qt.error(), QLockFile::LockFailedError);
        qint64 pid = 0;
        QString host, program;
        ASSERT_TRUE(qt.getLockInfo(&pid, &host, &program));
        EXPECT_EQ(pid, ::getpid());
        EXPECT_EQ(host, QSysInfo::machineHostName());
        EXPECT_EQ(program.toStdString(), "test_settings_qsettings");
    }
    EXPECT_FALSE(std::filesystem::exists(m_lockFile));

    // What QLockFile writes, line for line, and it keeps the core out while it holds the lock.
    QLockFile qt(Q(m_lockFile));
    ASSERT_TRUE(qt.tryLock(0));
    EXPECT_EQ(ReadFileText(m_lockFile), SettingsFileLock::Contents());
    try {
        const SettingsFileLock lock(m_file, std::chrono::milliseconds(300));
        ADD_FAILURE() << "locked while QLockFile holds the lock";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
        EXPECT_NE(std::string(error.what()).find("test_settings_qsettings (pid "),
                  std::string::npos)
            << error.what();
    }
    // A save waits for QSettings' lock and goes on once it is released.
    std::thread save([&] {
        UserSettings settings;
        settings.registryHost = "saved.example";
        settings.delayMs = 7;
        SaveUserSettings(m_file, settings, {kDelayMsKey});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(m_file));
    qt.unlock();
    save.join();
    EXPECT_EQ(ValueInFile(m_file, "delay_ms"), "7");
}

TEST_F(SettingsLockTest, ALockLeftByAProgramThatEndedIsTakenEitherWay) {
    // The core's lock, left by a process that ended without releasing it: QLockFile takes it.
    ASSERT_EQ(ExitStatus(Fork([&] {
                  new SettingsFileLock(m_file); // never released
                  return 0;
              })),
              0);
    ASSERT_TRUE(std::filesystem::exists(m_lockFile));
    EXPECT_TRUE(SettingsFileLock::IsStale(m_lockFile));
    {
        QLockFile qt(Q(m_lockFile));
        EXPECT_TRUE(qt.tryLock(0)) << qt.error();
    }

    // QLockFile's, left the same way: the core takes it at once.
    ASSERT_EQ(ExitStatus(Fork([&] {
                  auto* qt = new QLockFile(Q(m_lockFile));
                  return qt->tryLock(0) ? 0 : 1;
              })),
              0);
    ASSERT_TRUE(std::filesystem::exists(m_lockFile));
    const SettingsFileLock lock(m_file, std::chrono::milliseconds(0));
    EXPECT_EQ(SettingsFileLock::ReadHolder(m_lockFile).pid, ::getpid());

    // An old lock file counts as stale, as in QLockFile, but the flock of a live holder keeps it
    // from being removed.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, m_lockFile.c_str(), hourAgo, 0), 0);
    EXPECT_TRUE(SettingsFileLock::IsStale(m_lockFile));
    EXPECT_THROW(SettingsFileLock(m_file, std::chrono::milliseconds(200)), std::system_error);
    QLockFile qt(Q(m_lockFile));
    EXPECT_FALSE(qt.tryLock(200));
    EXPECT_EQ(SettingsFileLock::ReadHolder(m_lockFile).pid, ::getpid());
}

} // namespace
