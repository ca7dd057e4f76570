// The settings file as the desktop program's QSettings sees it: the same file, and what either
// side writes the other reads, with the other side's keys kept.
#include "settings/IniText.h"
#include "settings/UserSettings.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

using namespace ardentia;
using ardentia::test::ReadFileText;
using ardentia::test::TempDir;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

class QSettingsCompat : public ::testing::Test {
protected:
    TempDir m_dir{"ardentia-qsettings"};
    std::filesystem::path m_file = m_dir / "Ardentia.ini";
    QString file() const { return Q(m_file.string()); }
};

// main points XDG_CONFIG_HOME at a private folder before QSettings first looks.
TEST(QSettingsPlace, TheCoreFindsTheFileQSettingsUses) {
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ardentia"),
                             QStringLiteral("Ardentia"));
    EXPECT_EQ(settings.fileName().toStdString(), UserSettingsFile().string());
    EXPECT_EQ(settings.fileName().toStdString().rfind(std::getenv("XDG_CONFIG_HOME"), 0), 0u);
}

// QSettings takes its folder once per process, from QStandardPaths: the other environments are
// compared with that.
TEST(QSettingsPlace, TheCoreFollowsTheEnvironmentAsQtDoes) {
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        std::optional<std::string> config, home;
    };
    const std::vector<Case> cases = {
        {config + "/", home},         {std::nullopt, "/home/someone"}, {"", "/home/someone/"},
        {std::nullopt, std::nullopt}, {"relative/config", home},
    };
    for (const auto& c : cases) {
        c.config ? ::setenv("XDG_CONFIG_HOME", c.config->c_str(), 1)
                 : ::unsetenv("XDG_CONFIG_HOME");
        c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
        const QString qt = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/Ardentia/Ardentia.ini");
        EXPECT_EQ(QDir::cleanPath(QFileInfo(qt).absoluteFilePath()).toStdString(),
                  UserSettingsFile().string())
            << c.config.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(QSettingsCompat, WrittenByQSettingsReadByTheCore) {
    {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("registry_host"), QStringLiteral("[::1]:8080"));
        settings.setValue(QStringLiteral("delay_ms"), 1500);
        settings.setValue(QStringLiteral("schedule_hours"), 24);
        settings.setValue(QStringLiteral("SiteGrid/header"), QByteArray("\0\1\xff", 3));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(loaded.values, (UserSettings{"[::1]:8080", 1500, 24, 15, 1, 0, "", {}, {}}));
}

TEST_F(QSettingsCompat, WrittenByTheCoreReadByQSettingsWithItsOwnKeysKept) {
    const QByteArray header("\0\1\xff(", 4);
    const QStringList widths = {QStringLiteral("40"), QStringLiteral("120")};
    {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("delay_ms"), 10);
        settings.setValue(QStringLiteral("SiteGrid/header"), header);
        settings.setValue(QStringLiteral("SiteGrid/widths"), widths);
        settings.sync();
    }
    SaveUserSettings(m_file, {"beian.example.cn:8080", 600000, 168, 15, 1, 0, "", {}, {}},
                     {kSettingKeys.begin(), kSettingKeys.end()});
    {
        QSettings settings(file(), QSettings::IniFormat);
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(settings.value(QStringLiteral("registry_host")).toString(),
                  QStringLiteral("beian.example.cn:8080"));
        EXPECT_EQ(settings.value(QStringLiteral("delay_ms")).toInt(), 600000);
        EXPECT_EQ(settings.value(QStringLiteral("schedule_hours")).toInt(), 168);
        EXPECT_EQ(settings.value(QStringLiteral("SiteGrid/header")).toByteArray(), header);
        EXPECT_EQ(settings.value(QStringLiteral("SiteGrid/widths")).toStringList(), widths);
        EXPECT_EQ(settings.childGroups(), QStringList{QStringLiteral("SiteGrid")});

        // QSettings rewrites the whole file when it saves: the core's keys stay.
        settings.setValue(QStringLiteral("SiteGrid/widths"), QStringList{QStringLiteral("1")});
        settings.sync();
    }
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(loaded.values, (UserSettings{"beian.example.cn:8080", 600000, 168, 15, 1, 0, "", {}, {}}));
}

TEST_F(QSettingsCompat, AnyTextRoundTripsBothWays) {
    const std::vector<std::string> texts = {"plain",
                                            "a;b",
                                            " lead and trail ",
                                            "say \"hi\"",
                                            "back\\slash",
                                            "tab\tand\nline",
                                            "@at",
                                            "@@at",
                                            "x,y",
                                            "中文 主机",
                                            "\x01"
                                            "7",
                                            "=",
                                            "",
                                            "  ",
                                            "semi;colon,comma=equals"};
    int round = 0;
    for (const std::string& text : texts) {
        // A file of its own each time: QSettings keeps what it read of a file while its size and
        // time stay the same.
        const auto path = m_dir / ("round" + std::to_string(++round) + ".ini");
        const QString file = Q(path.string());
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("k"), Q(text));
            settings.sync();
        }
        EXPECT_EQ(IniText(ReadFileText(path)).value("k"), text)
            << "QSettings wrote: " << ReadFileText(path);

        IniText ini(ReadFileText(path));
        ini.setValue("k", "other");
        ini.setValue("k", text);
        const auto again = m_dir / ("again" + std::to_string(round) + ".ini");
        std::ofstream(again, std::ios::binary) << ini.text();
        const QSettings settings(Q(again.string()), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("k")).toString().toStdString(), text)
            << "the core wrote: " << ini.text();
    }
}

} // namespace

namespace {

// The desktop program writes its own keys (the grid's layout) through QSettings: a file made
// private because it holds a secret stays private, and the secret stays in it.
TEST_F(QSettingsCompat, QSettingsKeepsAPrivateFilePrivate) {
    UserSettings values = DefaultUserSettings();
    ASSERT_FALSE(ApplySetting(values, kSmtpPasswordKey, "pw; with, commas"));
    SaveUserSettings(m_file, values, {kSmtpPasswordKey});
    ASSERT_EQ(QFileInfo(file()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    {
        QSettings qt(file(), QSettings::IniFormat);
        qt.setValue(QStringLiteral("SiteGrid/widths"), QStringLiteral("40, 120"));
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    EXPECT_EQ(QFileInfo(file()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    EXPECT_EQ(LoadUserSettings(m_file, DefaultUserSettings()).values.notify.smtpPassword,
              "pw; with, commas");
}

} // namespace

int main(int argc, char** argv) {
    TempDir home("ardentia-qsettings-home");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
