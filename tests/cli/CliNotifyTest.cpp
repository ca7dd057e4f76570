// korvane-cli notify --test and the alert settings through config, against receivers on loopback.
#include "tests/cli/CliFixture.h"
#include "tests/notify/LoopbackHttp.h"

#include <sys/stat.h>

using namespace ardentia;
using namespace ardentia::test;

namespace {

// Fixture for notify and config: the alerts go to LoopbackHttp receivers, and the settings go to
// the private configuration folder, not to the database.
class CliNotify : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Both spellings are set, so korvane-cli reaches the loopback receivers directly even when
        // the environment names a proxy.
        env["NO_PROXY"] = "*";
        env["no_proxy"] = "*";
    }
    // Settings go through config without --db. A failed ASSERT in this void helper returns only
    // from the helper, and the test goes on.
    void set(const std::string& key, const std::string& value) {
        const Ran ran = cli({"config", key, value});
        ASSERT_EQ(ran.status, 0) << ran.err;
    }
};

TEST_F(CliNotify, TestMessageToEachChannelAndTheExitStatus) {
    LoopbackHttp webhook;
    LoopbackHttp wecom;
    // This receiver answers HTTP 200 with a non-zero errcode, so a failure can only be found in
    // the body.
    LoopbackHttp refusing([](const HttpRequest&, std::size_t) {
        return HttpReply{200, R"({"errcode":310000,"errmsg":"keywords not in content"})"};
    });
    set("notify_webhook", webhook.url("/hook"));
    set("notify_wecom", wecom.url("/cgi-bin/webhook/send?key=wc-secret-key"));

    // With no channel named, every channel that is set is tested; dingtalk is not set yet, so
    // there are two lines.
    const Ran all = cli({"notify", "--test"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "webhook: ok\nwecom: ok\n");
    EXPECT_EQ(webhook.requests().size(), 1u);
    ASSERT_EQ(wecom.requests().size(), 1u);
    EXPECT_NE(wecom.requests()[0].body.find("Ardentia：测试通知"), std::string::npos);

    set("notify_dingtalk", refusing.url("/robot/send?access_token=dd-secret-token"));
    const Ran named = cli({"notify", "--test", "dingtalk", "webhook"});
    // Status 1 when any named channel fails, even though webhook succeeded.
    EXPECT_EQ(named.status, 1);
    const auto lines = Lines(named.out);
    ASSERT_EQ(lines.size(), 2u) << named.out;
    // In the order named.
    EXPECT_EQ(lines[0], "dingtalk: failed: the robot refused the message (errcode 310000: "
                        "keywords not in content)");
    EXPECT_EQ(lines[1], "webhook: ok");
    EXPECT_EQ(webhook.requests().size(), 2u);
    // wecom was not named, so it got no second request.
    EXPECT_EQ(wecom.requests().size(), 1u);

    // An unknown channel is a usage error; no channel set at all is an error.
    EXPECT_EQ(cli({"notify", "--test", "slack"}).status, 2);
    EXPECT_EQ(cli({"notify"}).status, 2);
    for (const char* key : {"notify_webhook", "notify_wecom", "notify_dingtalk"})
        set(key, "");
    const Ran none = cli({"notify", "--test"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no notification channel is set"), std::string::npos) << none.err;
}

TEST_F(CliNotify, ConfigShowsNoSecretAndKeepsTheFilePrivate) {
    set("notify_dingtalk", "https://oapi.dingtalk.com/robot/send?access_token=dd-secret-token");
    // "-": the secret comes from standard input, not the command line.
    WriteFile(dir / "secret.txt", "SEC-dingtalk-key\n");
    // "-" reads the value from standard input; the trailing line break is not stored.
    const Ran fromInput =
        cli({"config", "notify_dingtalk_secret", "-"}, {}, (dir / "secret.txt").string());
    ASSERT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_NE(ReadFileText(settingsFile()).find("notify_dingtalk_secret=SEC-dingtalk-key\n"),
              std::string::npos);

    const Ran all = cli({"config"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_NE(
        all.out.find("notify_dingtalk=https://oapi.dingtalk.com/robot/send?access_token=***\n"),
        std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("notify_dingtalk_secret=(set)\n"), std::string::npos);
    // The first "secret" in the output is the one in "secret=(set)", so no masked token text comes
    // before it.
    EXPECT_EQ(all.out.find("secret"), all.out.find("secret=(set)") + 0) << all.out;
    EXPECT_EQ(cli({"config", "notify_dingtalk_secret"}).out, "(set)\n");

    struct stat status {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &status), 0);
    // The settings file is written readable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Readable by others: every command that reads the settings warns, naming the file but not
    // the secret.
    ASSERT_EQ(::chmod(settingsFile().c_str(), 0644), 0);
    const Ran warned = cli({"config", "delay_ms"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err, "korvane-cli: warning: the settings file " + settingsFile().string() +
                              " holds a secret but others can read it; run: chmod 600 " +
                              settingsFile().string() + "\n");
}

} // namespace
