// The user's settings: the checker shared by the dialog and korvane-cli, the file's place, and
// loading and saving with everything else in the file kept.
#include "settings/UserSettings.h"

#include "settings/IniText.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>

using namespace ardentia;
using ardentia::test::ReadFileText;
using ardentia::test::TempDir;
using ardentia::test::WriteFileText;

namespace {

struct CheckCase {
    std::string_view key;
    std::string text;
    std::optional<std::string> stored; // nullopt: refused
};

TEST(SettingCheck, TakesValidValuesAndRefusesOthers) {
    const std::vector<CheckCase> cases = {
        {kRegistryHostKey, "beian.example.cn", "beian.example.cn"},
        {kRegistryHostKey, " 127.0.0.1:8936 ", "127.0.0.1:8936"},
        {kRegistryHostKey, "[::1]:80", "[::1]:80"},
        {kRegistryHostKey, "", std::nullopt},
        {kRegistryHostKey, "host:0", std::nullopt},
        {kRegistryHostKey, "host:65536", std::nullopt},
        {kRegistryHostKey, "http://host/", std::nullopt},
        {kRegistryHostKey, "a b", std::nullopt},
        {kRegistryHostKey, "host/path", std::nullopt},
        {kDelayMsKey, "0", "0"},
        {kDelayMsKey, "600000", "600000"},
        {kDelayMsKey, "0250", "250"},
        {kDelayMsKey, "600001", std::nullopt},
        {kDelayMsKey, "-1", std::nullopt},
        {kDelayMsKey, "-0", std::nullopt},
        {kDelayMsKey, "+5", std::nullopt},
        {kDelayMsKey, "1.5", std::nullopt},
        {kDelayMsKey, "1e3", std::nullopt},
        {kDelayMsKey, "abc", std::nullopt},
        {kDelayMsKey, "", std::nullopt},
        {kDelayMsKey, "99999999999999999999999", std::nullopt},
        {kScheduleHoursKey, "0", "0"},
        {kScheduleHoursKey, "1", "1"},
        {kScheduleHoursKey, "168", "168"},
        {kScheduleHoursKey, "169", std::nullopt},
        {kScheduleHoursKey, "24h", std::nullopt},
        {kParallelKey, "1", "1"},
        {kParallelKey, "8", "8"},
        {kParallelKey, "0", std::nullopt},
        {kParallelKey, "9", std::nullopt},
        {kRatePerMinKey, "0", "0"},
        {kRatePerMinKey, "6000", "6000"},
        {kRatePerMinKey, "6001", std::nullopt},
        {kRatePerMinKey, "1.5", std::nullopt},
        {kProxyKey, "", ""},
        {kProxyKey, " env ", "env"},
        {kProxyKey, "http://proxy.example:3128", "http://proxy.example:3128"},
        {kProxyKey, "HTTPS://proxy.example", "HTTPS://proxy.example"},
        {kProxyKey, "socks5://u:p%40ss@127.0.0.1:1080/", "socks5://u:p%40ss@127.0.0.1:1080/"},
        {kProxyKey, "socks5h://[::1]:1080", "socks5h://[::1]:1080"},
        {kProxyKey, "socks4://127.0.0.1:1080", std::nullopt},
        {kProxyKey, "proxy.example:3128", std::nullopt},
        {kProxyKey, "http://proxy.example:3128/path", std::nullopt},
        {kProxyKey, "http://:pw@proxy.example:3128", std::nullopt},
        {kProxyKey, "http://u:p%4@proxy.example:3128", std::nullopt},
        {kProxyKey, "http://proxy.example:0", std::nullopt},
        {kProxyKey, "http://proxy example", std::nullopt},
        {kProxyKey, "ENV", std::nullopt},
        {kWebListenKey, "127.0.0.1:8937", "127.0.0.1:8937"},
        {kWebListenKey, "0.0.0.0:0", "0.0.0.0:0"},
        {kWebListenKey, "[::1]:8937", "[::1]:8937"},
        {kWebListenKey, "localhost:80", "localhost:80"},
        {kWebListenKey, "console.example:8937", std::nullopt},
        {kWebListenKey, "127.0.0.1", std::nullopt},
        {kWebListenKey, "127.0.0.1:65536", std::nullopt},
        {kWebListenKey, "::1:8937", std::nullopt},
        {kWebListenKey, "[fe80::1%eth0]:8937", std::nullopt},
        {kWebPublicUrlKey, "", ""},
        {kWebPublicUrlKey, "https://Console.Example.com/", "https://Console.Example.com/"},
        {kWebPublicUrlKey, "http://192.0.2.7:8080", "http://192.0.2.7:8080"},
        {kWebPublicUrlKey, "https://[2001:db8::1]", "https://[2001:db8::1]"},
        {kWebPublicUrlKey, "https://console.example.com/ardentia/", std::nullopt},
        {kWebPublicUrlKey, "console.example.com", std::nullopt},
        {kWebPublicUrlKey, "https://user@console.example.com", std::nullopt},
        {kWebPublicUrlKey, "https://console.example.com:0", std::nullopt},
        {kWebPublicUrlKey, "https://-bad.example", std::nullopt},
        {kWebTlsCertKey, "/etc/ardentia/cert.pem", "/etc/ardentia/cert.pem"},
        {kWebTlsKeyKey, "", ""},
        {kWebTlsKeyKey, "key\x01.pem", std::nullopt},
        {kWebSessionHoursKey, "1", "1"},
        {kWebSessionHoursKey, "720", "720"},
        {kWebSessionHoursKey, "0", std::nullopt},
        {kWebSessionHoursKey, "721", std::nullopt},
        {kWebSessionHoursKey, "12h", std::nullopt},
    };
    for (const auto& c : cases) {
        UserSettings settings = DefaultUserSettings();
        const UserSettings before = settings;
        const auto problem = ApplySetting(settings, c.key, c.text);
        if (c.stored) {
            EXPECT_FALSE(problem) << c.key << "=" << c.text;
            EXPECT_EQ(SettingText(settings, c.key), *c.stored) << c.key << "=" << c.text;
        } else {
            ASSERT_TRUE(problem) << c.key << "=" << c.text;
            EXPECT_EQ(settings, before) << "a refused value changes nothing";
            EXPECT_FALSE(problem->zh.empty());
            EXPECT_EQ(problem->en.rfind(std::string(c.key) + ": ", 0), 0u) << problem->en;
        }
    }
}

TEST(SettingCheck, MessagesSayWhatIsWrongAndWhatIsWanted) {
    UserSettings settings;
    auto problem = ApplySetting(settings, kDelayMsKey, "abc");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->zh, "查询间隔“abc”无效：请填写 0 到 600000 之间的整数（毫秒）。");
    EXPECT_EQ(problem->en,
              "delay_ms: \"abc\" is not a whole number of milliseconds from 0 to 600000");

    problem = ApplySetting(settings, kScheduleHoursKey, "200");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->zh,
              "定时检查间隔“200”无效：请填写 1 到 168 之间的整数（小时），0 表示不定时检查。");
    EXPECT_EQ(problem->en,
              "schedule_hours: \"200\" is not 0 (off) or a whole number of hours from 1 to 168");

    problem = ApplySetting(settings, kRegistryHostKey, "  ");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->zh,
              "请填写注册查询主机：主机名或 IP 地址，可在后面加“:端口”（端口 1～65535）。");
    EXPECT_EQ(problem->en,
              "registry_host: no value; give a host name or address with an optional :PORT "
              "(1-65535)");

    // A long or broken value is shown short and on one line.
    problem = ApplySetting(settings, kRegistryHostKey, std::string(300, 'x') + "\n");
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->en.find(std::string(60, 'x') + "…\""), std::string::npos) << problem->en;
    EXPECT_EQ(problem->en.find('\n'), std::string::npos);
}

TEST(SettingDefaults, KeepTheProgramAsItIsWithoutSettings) {
    const UserSettings defaults = DefaultUserSettings();
    EXPECT_FALSE(defaults.registryHost.empty());
    EXPECT_EQ(defaults.delayMs, 0);
    EXPECT_EQ(defaults.scheduleHours, 0);
    EXPECT_EQ(defaults.parallel, 1);
    EXPECT_EQ(defaults.ratePerMin, 0);
    EXPECT_EQ(defaults.proxy, "");
}

TEST(ProxySetting, ItsPasswordIsNeverShownNorRepeated) {
    UserSettings settings = DefaultUserSettings();
    ASSERT_FALSE(ApplySetting(settings, kProxyKey, "socks5://me:s3cr%2Ft@127.0.0.1:1080"));
    EXPECT_EQ(SettingText(settings, kProxyKey), "socks5://me:s3cr%2Ft@127.0.0.1:1080");
    EXPECT_EQ(SettingShown(settings, kProxyKey), "socks5://me:***@127.0.0.1:1080");
    EXPECT_TRUE(HoldsSecret(settings));
    const auto address = ParseProxyAddress(settings.proxy);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->user, "me");
    EXPECT_EQ(address->password, "s3cr/t");
    EXPECT_EQ(address->url(), "socks5://127.0.0.1:1080");
    EXPECT_EQ(address->shown(), "socks5://me:***@127.0.0.1:1080");

    // Refused, whatever breaks it (a slash in the password, here), the password is masked.
    const auto problem = ApplySetting(settings, kProxyKey, "http://me:pa/ss@proxy.example:1");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->en.find("pa/ss"), std::string::npos) << problem->en;
    EXPECT_EQ(problem->zh.find("pa/ss"), std::string::npos) << problem->zh;
    EXPECT_NE(problem->en.find("http://me:***@proxy.example:1"), std::string::npos) << problem->en;

    // Without a password there is no secret.
    ASSERT_FALSE(ApplySetting(settings, kProxyKey, "http://me@proxy.example:3128"));
    EXPECT_FALSE(HoldsSecret(settings));
    EXPECT_EQ(SettingShown(settings, kProxyKey), "http://me@proxy.example:3128");
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SettingsFilePlace, FollowsTheConfigurationFolderOfTheEnvironment) {
    struct Case {
        std::optional<std::string> config, home;
        std::filesystem::path file;
    };
    const auto cwd = std::filesystem::current_path();
    const std::vector<Case> cases = {
        {"/x/config", "/home/u", "/x/config/Ardentia/Ardentia.ini"},
        {"/x/config/", "/home/u", "/x/config/Ardentia/Ardentia.ini"},
        {std::nullopt, "/home/u", "/home/u/.config/Ardentia/Ardentia.ini"},
        {"", "/home/u", "/home/u/.config/Ardentia/Ardentia.ini"},
        {std::nullopt, std::nullopt, "/.config/Ardentia/Ardentia.ini"},
        {"rel", "/home/u", (cwd / "rel/Ardentia/Ardentia.ini").lexically_normal()},
    };
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserSettingsFile(), c.file)
            << c.config.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir m_dir{"ardentia-settings"};
    std::filesystem::path m_file = m_dir / "config" / "Ardentia" / "Ardentia.ini";
};

TEST_F(SettingsFileTest, MissingFileGivesTheDefaultsQuietly) {
    UserSettings defaults{"default.example:1", 0, 0, 15, 1, 0, "", {}, {}};
    const LoadedSettings loaded = LoadUserSettings(m_file, defaults);
    EXPECT_EQ(loaded.values, defaults);
    EXPECT_TRUE(loaded.problems.empty());
}

TEST_F(SettingsFileTest, BadValueIsReportedAndFallsBackToItsDefaultAlone) {
    WriteFileText(m_file, "[General]\nregistry_host=bad host\ndelay_ms=1500\nschedule_hours=999\n");
    const LoadedSettings loaded = LoadUserSettings(m_file, {"default.example", 0, 0, 15, 1, 0, "", {}, {}});
    EXPECT_EQ(loaded.values, (UserSettings{"default.example", 1500, 0, 15, 1, 0, "", {}, {}}));
    EXPECT_EQ(loaded.invalidKeys,
              (std::vector<std::string_view>{kRegistryHostKey, kScheduleHoursKey}));
    ASSERT_EQ(loaded.problems.size(), 2u);
    EXPECT_EQ(loaded.problems[0].en, m_file.string() +
                                         ": registry_host: \"bad host\" is not a host name or "
                                         "address with an optional :PORT (1-65535); using the "
                                         "default default.example");
    EXPECT_EQ(loaded.problems[1].zh,
              "设置文件 " + m_file.string() +
                  " 中的定时检查间隔“999”无效，已改用默认值 0（应为 1 到 168 之间的整数（小时），0 "
                  "表示不定时检查）。");
}

TEST_F(SettingsFileTest, UnreadableFileIsReportedAndGivesTheDefaults) {
    // A folder where the file should be cannot be read, also by root.
    std::filesystem::create_directories(m_file);
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_EQ(loaded.values, DefaultUserSettings());
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_EQ(loaded.problems[0].en.rfind("cannot read the settings file " + m_file.string(), 0),
              0u)
        << loaded.problems[1].en;
}

TEST_F(SettingsFileTest, SaveMakesTheFileAndLoadReadsItBack) {
    const UserSettings settings{"[::1]:8080", 250, 24, 0, 1, 0, "", {}, {}};
    SaveUserSettings(m_file, settings,
                     {kRegistryHostKey, kDelayMsKey, kScheduleHoursKey, kGiveUpMinutesKey});
    EXPECT_EQ(ReadFileText(m_file), "[General]\nregistry_host=[::1]:8080\ndelay_ms=250\n"
                                    "schedule_hours=24\ngive_up_minutes=0\n");
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_EQ(loaded.values, settings);
    EXPECT_TRUE(loaded.problems.empty());
}

TEST_F(SettingsFileTest, AProxyPasswordMakesTheFileItsOwnersAndABadOneIsNotRepeated) {
    UserSettings settings = DefaultUserSettings();
    settings.parallel = 4;
    settings.ratePerMin = 600;
    SaveUserSettings(m_file, settings, {kParallelKey, kRatePerMinKey});
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    settings.proxy = "http://me:hunter2@127.0.0.1:3128";
    SaveUserSettings(m_file, settings, {kProxyKey});
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(m_file), "[General]\nparallel=4\nrate_per_min=600\n"
                                    "proxy=http://me:hunter2@127.0.0.1:3128\n");
    EXPECT_EQ(LoadUserSettings(m_file, DefaultUserSettings()).values, settings);
    ::chmod(m_file.c_str(), 0644);
    const auto warning = SecretFileWarning(m_file, settings);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->en.find("hunter2"), std::string::npos);

    WriteFileText(m_file, "[General]\nproxy=ftp://me:hunter2@127.0.0.1:21\nparallel=12\n");
    const LoadedSettings loaded = LoadUserSettings(m_file, DefaultUserSettings());
    EXPECT_EQ(loaded.values, DefaultUserSettings());
    ASSERT_EQ(loaded.problems.size(), 2u);
    for (const SettingMessage& problem : loaded.problems) {
        EXPECT_EQ(problem.en.find("hunter2"), std::string::npos) << problem.en;
        EXPECT_EQ(problem.zh.find("hunter2"), std::string::npos) << problem.zh;
    }
    EXPECT_NE(loaded.problems[1].en.find("ftp://me:***@127.0.0.1:21"), std::string::npos)
        << loaded.problems[1].en;
}

TEST_F(SettingsFileTest, SaveOfOneKeyKeepsTheRestOfTheFile) {
    const std::string others = "; written by hand\n"
                               "[General]\n"
                               "registry_host=kept.example\n"
                               "other_key=\"a, b\"\n"
                               "\n"
                               "[SiteGrid]\n"
                               "header=@ByteArray(\\0\\0\\0\\xff)\n"
                               "widths=40, 120, 200\n";
    WriteFileText(m_file, others);
    ::chmod(m_file.c_str(), 0600);
    UserSettings settings = DefaultUserSettings();
    settings.delayMs = 900;
    SaveUserSettings(m_file, settings, {kDelayMsKey});
    std::string expected = others;
    expected.insert(expected.find("\n\n[SiteGrid]") + 1, "delay_ms=900\n");
    EXPECT_EQ(ReadFileText(m_file), expected);
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file's permissions are kept";
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsFileTest, SaveThroughASymbolicLinkReplacesItsTarget) {
    const auto target = m_dir / "dotfiles" / "Ardentia.ini";
    WriteFileText(target, "[Grid]\na=1\n");
    std::filesystem::create_directories(m_file.parent_path());
    std::filesystem::create_symlink(target, m_file);
    UserSettings settings = DefaultUserSettings();
    settings.scheduleHours = 6;
    SaveUserSettings(m_file, settings, {kScheduleHoursKey});
    EXPECT_TRUE(std::filesystem::is_symlink(m_file));
    EXPECT_EQ(ReadFileText(target), "[General]\nschedule_hours=6\n\n[Grid]\na=1\n");
}

TEST_F(SettingsFileTest, SaveThatCannotReadTheFileChangesNothing) {
    std::filesystem::create_directories(m_file);
    try {
        SaveUserSettings(m_file, DefaultUserSettings(), {kDelayMsKey});
        FAIL() << "no error";
    } catch (const SettingsFileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot read the settings file", 0), 0u);
        EXPECT_NE(error.message().zh.find("设置未保存"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_file));
}

TEST_F(SettingsFileTest, SaveAfterAHandEditedLastLineLeftOpenKeepsBoth) {
    // A comment ending in a backslash: the saved delay must not become part of it.
    WriteFileText(m_file, "[General]\ncomment=see C:\\temp\\\n");
    const std::string comment = IniText(ReadFileText(m_file)).value("comment").value();
    UserSettings settings = DefaultUserSettings();
    settings.delayMs = 500;
    SaveUserSettings(m_file, settings, {kDelayMsKey});
    EXPECT_EQ(LoadUserSettings(m_file, DefaultUserSettings()).values.delayMs, 500);
    EXPECT_EQ(IniText(ReadFileText(m_file)).value("comment"), comment);
}

TEST_F(SettingsFileTest, SaveThatCannotWriteSaysSo) {
    // The file's name leaves no room for the temporary file's name beside it: also root cannot
    // write there.
    const auto file = m_dir / std::string(250, 'n');
    try {
        SaveUserSettings(file, DefaultUserSettings(), {kDelayMsKey});
        FAIL() << "no error";
    } catch (const SettingsFileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot write the settings file", 0), 0u)
            << error.what();
        EXPECT_EQ(error.message().zh.rfind("无法保存设置文件", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
