// korvane-cli config and the settings file as korvane-cli's defaults.
#include "settings/UserSettings.h"
#include "tests/cli/CliFixture.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

using namespace ardentia;
using namespace ardentia::test;

namespace {

class CliConfig : public CliTest {
protected:
    void writeSettings(const std::string& text) {
        std::filesystem::create_directories(settingsFile().parent_path());
        WriteFile(settingsFile(), text);
    }
};

TEST_F(CliConfig, PrintsTheDefaultsWithoutAFileAndMakesNone) {
    const Ran all = cli({"config"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    const auto lines = Lines(all.out);
    ASSERT_EQ(lines.size(), kSettingKeys.size()) << all.out;
    EXPECT_EQ(lines[0].rfind("registry_host=", 0), 0u);
    EXPECT_GT(lines[0].size(), std::string("registry_host=").size());
    EXPECT_EQ(lines[1], "delay_ms=0");
    EXPECT_EQ(lines[2], "schedule_hours=0");
    EXPECT_EQ(lines[3], "give_up_minutes=15");
    EXPECT_EQ(lines[4], "parallel=1");
    EXPECT_EQ(lines[5], "rate_per_min=0");
    EXPECT_EQ(lines[6], "proxy=");
    EXPECT_EQ(lines[7], "query_timeout_s=3");
    EXPECT_EQ(lines[8], "history_keep_days=0");
    EXPECT_EQ(lines[9], "notify_on=changes");
    // The alert channels are all unset; SMTP requires TLS; the console listens on loopback.
    for (std::size_t i = 10; i < lines.size(); ++i) {
        const std::string_view key = kSettingKeys[i];
        const std::string value = key == kSmtpTlsKey          ? "required"
                                  : key == kWebListenKey       ? "127.0.0.1:8937"
                                  : key == kWebSessionHoursKey ? "12"
                                                               : "";
        EXPECT_EQ(lines[i], std::string(key) + "=" + value);
    }

    const Ran one = cli({"config", "schedule_hours"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "0\n");
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(CliConfig, SetsEachKeyAndKeepsTheRestOfTheFile) {
    writeSettings("[General]\nother=1\n\n[SiteGrid]\nwidths=40, 120\n");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"registry_host", "beian.example.cn:8080"},
             {"delay_ms", "2500"},
             {"schedule_hours", "24"},
             {"give_up_minutes", "30"},
             {"parallel", "4"},
             {"rate_per_min", "600"},
             {"proxy", "socks5h://127.0.0.1:1080"},
             {"query_timeout_s", "10"},
             {"history_keep_days", "365"}}) {
        const Ran set = cli({"config", key, value});
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out + set.err, "");
        EXPECT_EQ(cli({"config", key}).out, value + "\n");
    }
    EXPECT_EQ(cli({"config"}).out.rfind("registry_host=beian.example.cn:8080\ndelay_ms=2500\n"
                                        "schedule_hours=24\ngive_up_minutes=30\n",
                                        0),
              0u);
    EXPECT_EQ(ReadFileText(settingsFile()),
              "[General]\nother=1\nregistry_host=beian.example.cn:8080\n"
              "delay_ms=2500\nschedule_hours=24\ngive_up_minutes=30\nparallel=4\n"
              "rate_per_min=600\nproxy=socks5h://127.0.0.1:1080\nquery_timeout_s=10\n"
              "history_keep_days=365\n\n"
              "[SiteGrid]\nwidths=40, 120\n");
    // Blanks around a value are not part of it; a number is stored as a plain number.
    EXPECT_EQ(cli({"config", "delay_ms", " 007 "}).status, 0);
    EXPECT_EQ(cli({"config", "delay_ms"}).out, "7\n");
    // give_up_minutes takes 0 (never) to a day.
    EXPECT_EQ(cli({"config", "give_up_minutes", "0"}).status, 0);
    const Ran tooLong = cli({"config", "give_up_minutes", "1441"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("0 (never) or a whole number of minutes from 1 to 1440"),
              std::string::npos)
        << tooLong.err;
}

TEST_F(CliConfig, RefusesABadValueWithTheCheckersMessageAndChangesNothing) {
    writeSettings("[General]\ndelay_ms=5\n");
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"delay_ms", "600001",
         "korvane-cli: delay_ms: \"600001\" is not a whole number of milliseconds from 0 to "
         "600000\n"},
        {"delay_ms", "-1", nullptr},
        {"schedule_hours", "169",
         "korvane-cli: schedule_hours: \"169\" is not 0 (off) or a whole number of hours from 1 "
         "to 168\n"},
        {"registry_host", "http://example.com/",
         "korvane-cli: registry_host: \"http://example.com/\" is not a host name or address with "
         "an optional :PORT (1-65535)\n"},
        {"registry_host", "", nullptr},
        {"query_timeout_s", "0",
         "korvane-cli: query_timeout_s: \"0\" is not a whole number of seconds from 1 to 60\n"},
        {"query_timeout_s", "61", nullptr},
        {"history_keep_days", "36501",
         "korvane-cli: history_keep_days: \"36501\" is not 0 (for ever) or a whole number of days "
         "from 1 to 36500\n"},
        {"history_keep_days", "-7", nullptr},
    };
    for (const auto& c : cases) {
        const Ran set = cli({"config", c.key, c.value});
        EXPECT_EQ(set.status, 1) << c.key << "=" << c.value;
        EXPECT_EQ(set.out, "");
        if (c.message)
            EXPECT_EQ(set.err, c.message);
        else
            EXPECT_EQ(set.err.rfind(std::string("korvane-cli: ") + c.key + ": ", 0), 0u) << set.err;
    }
    EXPECT_EQ(ReadFileText(settingsFile()), "[General]\ndelay_ms=5\n");
}

TEST_F(CliConfig, AProxyPasswordIsMaskedAndKeepsTheFilePrivate) {
    // From standard input, so that the password stands on no command line.
    WriteFile(dir / "secret.txt", "http://me:hunter2@127.0.0.1:3128\n");
    const Ran set = cli({"config", "proxy", "-"}, {}, (dir / "secret.txt").string());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(cli({"config", "proxy"}).out, "http://me:***@127.0.0.1:3128\n");
    const Ran all = cli({"config"});
    EXPECT_NE(all.out.find("\nproxy=http://me:***@127.0.0.1:3128\n"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(settingsFile()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const Ran bad = cli({"config", "proxy", "ftp://me:hunter2@127.0.0.1:21"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "korvane-cli: proxy: \"ftp://me:***@127.0.0.1:21\" is not an http://, "
                       "https://, socks5:// or socks5h:// proxy address (with an optional "
                       "user:password@), env (the proxy of the environment variables), or nothing "
                       "(no proxy)\n");
    const Ran wide = cli({"config", "parallel", "9"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "korvane-cli: parallel: \"9\" is not a whole number from 1 to 8\n");
}

TEST_F(CliConfig, UnknownKeyOrExtraArgumentIsAUsageError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "delay"},
                                                 {"config", "Delay_ms", "5"},
                                                 {"config", "delay_ms", "5", "6"}}) {
        const Ran run = cli(args);
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
    }
    EXPECT_NE(cli({"config", "nosuch"}).err.find("unknown setting"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(CliConfig, WithoutXdgConfigHomeTheFileLiesUnderHome) {
    env["XDG_CONFIG_HOME"] = std::nullopt;
    ASSERT_EQ(cli({"config", "delay_ms", "40"}).status, 0);
    EXPECT_EQ(ReadFileText(dir / "home" / ".config" / "Ardentia" / "Ardentia.ini"),
              "[General]\ndelay_ms=40\n");
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(CliConfig, ABadValueInTheFileIsNamedAndItsDefaultUsed) {
    writeSettings("[General]\ndelay_ms=soon\nschedule_hours=3\n");
    const std::string warning = "korvane-cli: warning: " + settingsFile().string() +
                                ": delay_ms: \"soon\" is not a whole number of milliseconds "
                                "from 0 to 600000; using the default 0\n";
    const Ran all = cli({"config"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, warning);
    EXPECT_NE(all.out.find("delay_ms=0\nschedule_hours=3\n"), std::string::npos) << all.out;

    const Ran check = cliDb({"check"});
    EXPECT_EQ(check.err.rfind(warning, 0), 0u) << check.err;

    // Setting the bad key mends it without the warning.
    const Ran mend = cli({"config", "delay_ms", "100"});
    EXPECT_EQ(mend.status, 0);
    EXPECT_EQ(mend.err, "");
    EXPECT_EQ(cli({"config"}).err, "");
}

TEST_F(CliConfig, UnreadableFileIsNamedAndNothingIsWrittenOverIt) {
    // A folder where the file should be: no one can read it, root neither.
    std::filesystem::create_directories(settingsFile());
    const Ran all = cli({"config"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err.rfind("korvane-cli: warning: cannot read the settings file", 0), 0u)
        << all.err;
    const Ran set = cli({"config", "delay_ms", "1"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("nothing was saved"), std::string::npos) << set.err;
    EXPECT_TRUE(std::filesystem::is_directory(settingsFile()));
}

TEST_F(CliConfig, CommandsThatUseNoSettingReadNoSettingsFile) {
    // A folder where the file should be: no one can read it, root neither.
    std::filesystem::create_directories(settingsFile());
    WriteFile(dir / "ip.dat", tools::BuildDataFile({{0x01000000u, 0xFFFFFFFFu, Utf8ToGbk("中国"),
                                                     Utf8ToGbk("测试网络")}}));
    ASSERT_EQ(cli({"init", db.string()}).status, 0);
    const std::vector<std::vector<std::string>> quiet = {
        {"--ipdb", "ip.dat", "ip", "10.1.2.3"},
        {"domain", "www.example.com"},
        {"--db", db.string(), "add", "n", "www.example.com"},
        {"--db", db.string(), "list"},
        {"--help"},
        {"check", "--help"},
    };
    for (const auto& args : quiet) {
        const Ran run = cli(args);
        EXPECT_EQ(run.status, 0) << args.front() << ": " << run.err;
        EXPECT_EQ(run.err, "") << args.front();
        EXPECT_FALSE(run.out.empty()) << args.front();
    }
    // The commands that use the settings still say so.
    const Ran config = cli({"config"});
    EXPECT_EQ(config.err.rfind("korvane-cli: warning: cannot read the settings file", 0), 0u)
        << config.err;
}

TEST_F(CliConfig, CheckAsksTheSettingsRegistryHostAndTheFlagOverridesIt) {
    ASSERT_EQ(cli({"init", db.string()}).status, 0);
    ASSERT_EQ(cliDb({"add", "n", "www.example.com"}).status, 0);
    WriteFile(dir / "ip.dat", tools::BuildDataFile({{0x01000000u, 0xFFFFFFFFu, Utf8ToGbk("中国"),
                                                     Utf8ToGbk("测试网络")}}));
    standin::RegistryStandin fromSettings, fromFlag;
    fromSettings.setAnswer("example.com", standin::FiledAnswer({"示例主办", "京ICP备1号", "示例",
                                                                "www.example.com", "已备案"}));
    fromFlag.setAnswer("example.com", standin::NotFiledAnswer());
    ASSERT_EQ(cli({"config", "registry_host", fromSettings.host()}).status, 0);

    Ran run = cliDb({"--ipdb", "ip.dat", "check", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(Lines(run.out).at(0))["is_register"], "已备案") << run.out;

    run = cliDb({"--ipdb", "ip.dat", "--registry", fromFlag.host(), "check", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(Lines(run.out).at(0))["is_register"], "未备案") << run.out;
    EXPECT_EQ(fromSettings.requests().size(), 1u);
    // A filed site answered without its row is asked once more before it is recorded as not filed.
    EXPECT_EQ(fromFlag.requests().size(), 2u);
}

} // namespace
