// The alerts sent to receivers on loopback: the webhook, the three robots checking their
// signatures, the retry, the time-out, a robot's refusal, and mail through an SMTP receiver with
// STARTTLS on a certificate made for the test.
#include "notify/NotifyAfterRun.h"
#include "tests/notify/LoopbackSmtp.h"
#include "tests/notify/RobotReceivers.h"
#include "tests/notify/TestCertificate.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

// 2026-12-15 08:00:00 UTC: the signatures and the mail's date are made at this time.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797321600));

RunNotice ChangedRun() {
    RunNotice notice;
    notice.startedAt = "2026-12-15 16:00:00";
    notice.endedAt = "2026-12-15 16:05:00";
    notice.counts = {10, 8, 1, 1, 0, std::nullopt, 1};
    SiteChange change;
    change.id = 7;
    change.sitename = "示例网站";
    change.sitedesc = "https://www.example.cn/";
    change.domain = "example.cn";
    change.before = FilingState{"已备案", "京ICP备12345678号-1", "示例公司"};
    change.after = FilingState{"未备案", std::nullopt, std::nullopt};
    notice.changes.push_back(change);
    return notice;
}

class NotifySend : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of these tests goes through a proxy, whatever the environment says.
        ::setenv("NO_PROXY", "*", 1);
        ::setenv("no_proxy", "*", 1);
        options.timeout = 5s;
        options.now = [] { return kNow; };
        options.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }

    // No reason of any result holds a secret.
    void expectNoSecretIn(const std::vector<ChannelResult>& results) {
        for (const ChannelResult& result : results)
            for (const char* secret :
                 {"tok-dd", "SECdd", "key-wc", "hook-fs", "SECfs", "pw-smtp"}) {
                EXPECT_EQ(result.reasonEn.find(secret), std::string::npos) << result.reasonEn;
                EXPECT_EQ(result.reasonZh.find(secret), std::string::npos) << result.reasonZh;
            }
    }

    NotifyOptions options;
    std::vector<std::chrono::milliseconds> pauses;
    NotifySettings settings;
};

TEST_F(NotifySend, WebhookGetsTheRunAsJson) {
    LoopbackHttp webhook([](const HttpRequest&, std::size_t) { return HttpReply{204, ""}; });
    settings.webhook = webhook.url("/hooks/ardentia");
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].reasonEn;
    const auto requests = webhook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hooks/ardentia");
    EXPECT_EQ(requests[0].headers.at("content-type").rfind("application/json", 0), 0u);
    const auto json = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(json["program"], "Ardentia");
    EXPECT_EQ(json["run"]["ending"], "completed");
    EXPECT_EQ(json["run"]["counts"]["changed"], 1);
    EXPECT_EQ(json["changes"][0]["domain"], "example.cn");
    EXPECT_EQ(json["changes"][0]["before"]["licence_no"], "京ICP备12345678号-1");
    EXPECT_TRUE(json["changes"][0]["after"]["licence_no"].is_null());
}

TEST_F(NotifySend, SignedRobotsAreCheckedWithTheirSecrets) {
    LoopbackHttp dingtalk(DingtalkRobot("SECdd"));
    LoopbackHttp wecom;
    LoopbackHttp feishu(FeishuRobot("SECfs"));
    settings.dingtalk = dingtalk.url("/robot/send?access_token=tok-dd");
    settings.dingtalkSecret = "SECdd";
    settings.wecom = wecom.url("/cgi-bin/webhook/send?key=key-wc");
    settings.feishu = feishu.url("/open-apis/bot/v2/hook/hook-fs");
    settings.feishuSecret = "SECfs";
    std::vector<NotifyChannel> done;
    std::mutex doneMutex;
    const auto results =
        NotifyAfterRun(settings, ChangedRun(), options, {[&](const ChannelResult& result) {
                           const std::lock_guard lock(doneMutex);
                           done.push_back(result.channel);
                       }});
    ASSERT_EQ(results.size(), 3u);
    for (const ChannelResult& result : results)
        EXPECT_TRUE(result.ok) << ChannelName(result.channel) << ": " << result.reasonEn;
    EXPECT_EQ(done.size(), 3u);

    const auto ding = dingtalk.requests();
    ASSERT_EQ(ding.size(), 1u);
    EXPECT_EQ(QueryValue(ding[0].target, "timestamp"), "1797321600000");
    const auto dingBody = nlohmann::json::parse(ding[0].body);
    EXPECT_EQ(dingBody["msgtype"], "markdown");
    EXPECT_EQ(dingBody["markdown"]["title"], "Ardentia：1 个网站的备案情况发生变化");
    // Markdown: the texts from outside escaped.
    EXPECT_NE(dingBody["markdown"]["text"].get<std::string>().find(
                  "示例网站（example\\.cn）：已备案 京ICP备12345678号\\-1 → 未备案"),
              std::string::npos)
        << dingBody["markdown"]["text"];

    const auto we = wecom.requests();
    ASSERT_EQ(we.size(), 1u);
    EXPECT_EQ(we[0].target, "/cgi-bin/webhook/send?key=key-wc");
    EXPECT_EQ(nlohmann::json::parse(we[0].body)["msgtype"], "markdown");

    const auto fs = feishu.requests();
    ASSERT_EQ(fs.size(), 1u);
    const auto fsBody = nlohmann::json::parse(fs[0].body);
    EXPECT_EQ(fsBody["timestamp"], "1797321600");
    EXPECT_EQ(fsBody["msg_type"], "text");
    EXPECT_EQ(fsBody["content"]["text"].get<std::string>().rfind(
                  "Ardentia：1 个网站的备案情况发生变化\n", 0),
              0u);
}

TEST_F(NotifySend, RobotMessagesAreCutToTheirLimitsBetweenCharacters) {
    LoopbackHttp wecom;
    LoopbackHttp webhook;
    settings.wecom = wecom.url("/send?key=key-wc");
    settings.webhook = webhook.url("/");
    RunNotice many = ChangedRun();
    for (int i = 0; i < 80; ++i) {
        SiteChange change = many.changes[0];
        change.id = 100 + i;
        change.sitename = "很长的网站名称第" + std::to_string(i) + "号";
        many.changes.push_back(change);
    }
    const auto results = NotifyAfterRun(settings, many, options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok && results[1].ok);
    // The parser refuses a text cut inside a character.
    const auto body = nlohmann::json::parse(wecom.requests().at(0).body);
    const std::string content = body["markdown"]["content"];
    EXPECT_LE(content.size(), 4096u);
    EXPECT_GT(content.size(), 4000u);
    EXPECT_EQ(content.substr(content.size() - 3), "…");
    // The webhook has every change.
    EXPECT_EQ(nlohmann::json::parse(webhook.requests().at(0).body)["changes"].size(), 81u);
}

TEST_F(NotifySend, MarkdownRobotsShowSiteNamesAndRegistryTextsAsText) {
    LoopbackHttp wecom;
    LoopbackHttp dingtalk;
    LoopbackHttp feishu;
    settings.wecom = wecom.url("/send?key=key-wc");
    settings.dingtalk = dingtalk.url("/robot/send?access_token=tok-dd");
    settings.feishu = feishu.url("/open-apis/bot/v2/hook/hook-fs");
    RunNotice run = ChangedRun();
    run.changes[0].sitename = "[点我](http://evil.test) **粗**";
    run.changes[0].after.isRegister = "<font color=red>已备案</font>";
    const auto results = NotifyAfterRun(settings, run, options);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results)
        EXPECT_TRUE(result.ok) << result.reasonEn;
    const std::string wecomText =
        nlohmann::json::parse(wecom.requests().at(0).body)["markdown"]["content"];
    const std::string dingtalkText =
        nlohmann::json::parse(dingtalk.requests().at(0).body)["markdown"]["text"];
    for (const std::string& text : {wecomText, dingtalkText}) {
        EXPECT_NE(text.find("\\[点我\\]\\(http://evil\\.test\\) \\*\\*粗\\*\\*"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\\<font color\\=red\\>已备案\\</font\\>"), std::string::npos)
            << text;
        EXPECT_EQ(text.rfind("### Ardentia：1 个网站", 0), 0u) << text; // its own heading stays
    }
    // Feishu's text message is plain: the texts as they are.
    const std::string feishuText =
        nlohmann::json::parse(feishu.requests().at(0).body)["content"]["text"];
    EXPECT_NE(feishuText.find("[点我](http://evil.test) **粗**"), std::string::npos) << feishuText;
}

TEST_F(NotifySend, ARobotThatRefusesHasFailedAndItsTokenIsMasked) {
    // The robot knows another secret: errcode 310000.
    LoopbackHttp dingtalk(DingtalkRobot("another"));
    LoopbackHttp feishu(FeishuRobot("another"));
    settings.dingtalk = dingtalk.url("/robot/send?access_token=tok-dd");
    settings.dingtalkSecret = "SECdd";
    settings.feishu = feishu.url("/open-apis/bot/v2/hook/hook-fs");
    settings.feishuSecret = "SECfs";
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].reasonEn.find("errcode 310000"), std::string::npos) << results[0].reasonEn;
    EXPECT_EQ(
        FailureNotice(results[0]).rfind("通知发送失败：钉钉：机器人拒绝了消息（errcode 310000", 0),
        0u)
        << FailureNotice(results[0]);
    EXPECT_FALSE(results[1].ok);
    EXPECT_NE(results[1].reasonEn.find("code 19021"), std::string::npos) << results[1].reasonEn;
    // A refusal is an answer: not tried again.
    EXPECT_EQ(dingtalk.requests().size(), 1u);
    EXPECT_TRUE(pauses.empty());
    expectNoSecretIn(results);

    // An address in a reason has its token masked.
    LoopbackHttp broken([](const HttpRequest&, std::size_t) { return HttpReply{403, "{}"}; });
    settings = {};
    settings.wecom = broken.url("/cgi-bin/webhook/send?key=key-wc");
    const auto forbidden = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(forbidden.size(), 1u);
    EXPECT_EQ(forbidden[0].reasonEn, "http://127.0.0.1:" + std::to_string(broken.port()) +
                                         "/cgi-bin/webhook/send?key=*** answered HTTP 403");
}

TEST_F(NotifySend, ServerErrorAndTooManyRequestsAreTriedOnceMoreAfterFiveSeconds) {
    LoopbackHttp flaky([](const HttpRequest&, std::size_t number) {
        return number == 1 ? HttpReply{500, "busy"} : HttpReply{200, "{}"};
    });
    LoopbackHttp limited([](const HttpRequest&, std::size_t) { return HttpReply{429, "{}"}; });
    settings.webhook = flaky.url("/");
    settings.wecom = limited.url("/send?key=key-wc");
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok) << results[0].reasonEn;
    EXPECT_EQ(flaky.requests().size(), 2u);
    EXPECT_EQ(flaky.requests()[1].body, flaky.requests()[0].body);
    EXPECT_FALSE(results[1].ok);
    EXPECT_NE(results[1].reasonEn.find("HTTP 429"), std::string::npos);
    EXPECT_EQ(limited.requests().size(), 2u) << "one retry, no more";
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{5000ms, 5000ms}));
}

TEST_F(NotifySend, AConnectionRefusedIsRetriedThenReported) {
    int port = 0;
    {
        LoopbackHttp gone;
        port = gone.port();
    }
    settings.webhook = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].reasonEn.find("cannot connect"), std::string::npos) << results[0].reasonEn;
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(NotifySend, AReceiverThatNeverAnswersTimesOutWithoutHoldingTheOthers) {
    LoopbackHttp silent([](const HttpRequest&, std::size_t) { return HttpReply{200, "", true}; });
    LoopbackHttp webhook;
    settings.dingtalk = silent.url("/robot/send?access_token=tok-dd");
    settings.webhook = webhook.url("/");
    options.timeout = 1s;
    std::vector<NotifyChannel> order;
    std::mutex orderMutex;
    const auto results =
        NotifyAfterRun(settings, ChangedRun(), options, {[&](const ChannelResult& result) {
                           const std::lock_guard lock(orderMutex);
                           order.push_back(result.channel);
                       }});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_NE(results[1].reasonEn.find("time-out"), std::string::npos) << results[1].reasonEn;
    // The channels go in parallel: the webhook is done while the robot still waits.
    EXPECT_EQ(order, (std::vector<NotifyChannel>{NotifyChannel::Webhook, NotifyChannel::Dingtalk}));
    // It got the message; it is not sent twice.
    EXPECT_EQ(silent.requests().size(), 1u);
    expectNoSecretIn(results);
}

TEST_F(NotifySend, NothingIsSentWhenNothingChangedUnderChanges) {
    LoopbackHttp webhook;
    settings.webhook = webhook.url("/");
    RunNotice quiet = ChangedRun();
    quiet.changes.clear();
    quiet.counts.changed = 0;
    EXPECT_TRUE(NotifyAfterRun(settings, quiet, options).empty());
    settings.on = NotifyOn::Problems;
    EXPECT_TRUE(NotifyAfterRun(settings, quiet, options).empty());
    EXPECT_TRUE(webhook.requests().empty());
    settings.on = NotifyOn::Always;
    EXPECT_EQ(NotifyAfterRun(settings, quiet, options).size(), 1u);
    EXPECT_EQ(webhook.requests().size(), 1u);
}

TEST_F(NotifySend, TheTestMessageGoesToTheChannelsNamed) {
    LoopbackHttp webhook;
    LoopbackHttp wecom;
    settings.webhook = webhook.url("/");
    settings.wecom = wecom.url("/send?key=key-wc");
    auto results = SendTestNotice(settings, {NotifyChannel::Wecom, NotifyChannel::Feishu}, options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(results[1].reasonEn, "feishu is not set");
    EXPECT_TRUE(webhook.requests().empty());
    ASSERT_EQ(wecom.requests().size(), 1u);
    EXPECT_NE(wecom.requests()[0].body.find("Ardentia：测试通知"), std::string::npos);

    results = SendTestNotice(settings, {}, options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(nlohmann::json::parse(webhook.requests().at(0).body)["test"].get<bool>());
}

class NotifyMail : public NotifySend {
protected:
    void SetUp() override {
        NotifySend::SetUp();
        certFile = dir.path() / "cert.pem";
        keyFile = dir.path() / "key.pem";
        WriteTestCertificate(certFile, keyFile);
        options.caFile = certFile.string();
        settings.email = "ops@example.com, boss@example.cn";
        settings.smtpFrom = "ardentia@example.com";
        settings.smtpUser = "ardentia";
        settings.smtpPassword = "pw-smtp";
    }
    SmtpBehaviour behaviour() const {
        SmtpBehaviour b;
        b.certFile = certFile.string();
        b.keyFile = keyFile.string();
        b.user = "ardentia";
        b.password = "pw-smtp";
        return b;
    }
    static std::string Decoded(const std::string& base64Lines) {
        std::string joined;
        for (const char c : base64Lines)
            if (c != '\r' && c != '\n')
                joined += c;
        std::string raw(joined.size(), '\0');
        int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                     reinterpret_cast<const unsigned char*>(joined.data()),
                                     static_cast<int>(joined.size()));
        for (std::size_t pad = joined.size(); pad > 0 && joined[pad - 1] == '='; --pad)
            --length;
        raw.resize(static_cast<std::size_t>(std::max(length, 0)));
        return raw;
    }

    TempDir dir;
    std::filesystem::path certFile, keyFile;
};

TEST_F(NotifyMail, OneMailToAllRecipientsAfterStartTls) {
    LoopbackSmtp smtp(behaviour());
    settings.smtpUrl = smtp.url();
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].reasonEn;
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].overTls);
    EXPECT_TRUE(mails[0].authenticated);
    EXPECT_EQ(mails[0].from, "ardentia@example.com");
    EXPECT_EQ(mails[0].to, (std::vector<std::string>{"ops@example.com", "boss@example.cn"}));
    const std::string& data = mails[0].data;
    EXPECT_NE(data.find("Date: Tue, 15 Dec 2026 08:00:00 +0000\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(data.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    const std::string body = Decoded(data.substr(data.find("\r\n\r\n") + 4));
    EXPECT_EQ(body.rfind("Ardentia：1 个网站的备案情况发生变化\r\n\r\n"
                         "示例网站（example.cn）：已备案 京ICP备12345678号-1 → 未备案\r\n",
                         0),
              0u)
        << body;
    // STARTTLS came before the login.
    const auto commands = smtp.commands();
    const auto startTls = std::find(commands.begin(), commands.end(), "STARTTLS");
    ASSERT_NE(startTls, commands.end());
    EXPECT_TRUE(std::none_of(commands.begin(), startTls,
                             [](const std::string& c) { return c.rfind("AUTH", 0) == 0; }));
}

TEST_F(NotifyMail, SmtpsAndAPlainLocalRelay) {
    SmtpBehaviour implicit = behaviour();
    implicit.implicitTls = true;
    implicit.offerStartTls = false;
    LoopbackSmtp smtps(implicit);
    settings.smtpUrl = smtps.url("smtps");
    auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].reasonEn;
    ASSERT_EQ(smtps.mails().size(), 1u);
    EXPECT_TRUE(smtps.mails()[0].overTls);

    SmtpBehaviour plain;
    plain.requireTls = false;
    LoopbackSmtp relay(plain);
    settings.smtpUrl = relay.url();
    settings.smtpUser.clear();
    settings.smtpPassword.clear();
    settings.smtpPlain = true;
    results = NotifyAfterRun(settings, ChangedRun(), options);
    EXPECT_TRUE(results.at(0).ok) << results[0].reasonEn;
    ASSERT_EQ(relay.mails().size(), 1u);
    EXPECT_FALSE(relay.mails()[0].overTls);
}

TEST_F(NotifyMail, WithoutStartTlsNothingIsSent) {
    SmtpBehaviour noTls = behaviour();
    noTls.offerStartTls = false;
    noTls.requireTls = false;
    LoopbackSmtp smtp(noTls);
    settings.smtpUrl = smtp.url();
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_TRUE(smtp.mails().empty());
    for (const std::string& command : smtp.commands())
        EXPECT_NE(command.rfind("AUTH", 0), 0u) << "the password went out in the clear";
    expectNoSecretIn(results);

    // smtp_tls = none does not send the password in the clear to another machine.
    settings.smtpPlain = true;
    // 0.0.0.0 is this machine to the kernel but not a loopback name: nothing leaves the machine.
    settings.smtpUrl = "smtp://0.0.0.0:1";
    const auto refused = NotifyAfterRun(settings, ChangedRun(), options);
    EXPECT_FALSE(refused.at(0).ok);
    EXPECT_NE(refused[0].reasonEn.find("not sent over a plain connection"), std::string::npos);
    // Names that only look like this machine's are no loopback address: refused before any look-up.
    for (const char* url : {"smtp://127.example.test:1", "smtp://127.0.0.1.example.test:1",
                            "smtp://localhost.example.test:1", "smtp://127:1",
                            "smtp://[::ffff:127.0.0.1]:1", "smtp://x@127.example.test:1"}) {
        settings.smtpUrl = url;
        const auto named = NotifyAfterRun(settings, ChangedRun(), options);
        EXPECT_FALSE(named.at(0).ok) << url;
        EXPECT_NE(named[0].reasonEn.find("not sent over a plain connection"), std::string::npos)
            << url << ": " << named[0].reasonEn;
    }
}

TEST_F(NotifyMail, AServerThatRefusesIsReported) {
    SmtpBehaviour refusing = behaviour();
    refusing.refuseRecipient = 550;
    LoopbackSmtp smtp(refusing);
    settings.smtpUrl = smtp.url();
    const auto results = NotifyAfterRun(settings, ChangedRun(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].reasonEn.find("refused the mail (550"), std::string::npos)
        << results[0].reasonEn;
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_TRUE(pauses.empty());

    // A wrong password: refused as well.
    SmtpBehaviour other = behaviour();
    other.password = "another";
    LoopbackSmtp strict(other);
    settings.smtpUrl = strict.url();
    const auto denied = NotifyAfterRun(settings, ChangedRun(), options);
    EXPECT_FALSE(denied.at(0).ok);
    EXPECT_TRUE(strict.mails().empty());
    expectNoSecretIn(denied);
}

} // namespace
