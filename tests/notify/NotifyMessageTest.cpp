// The alert's message, the rule of when to send it, and the settings that hold secrets.
#include "notify/MailMessage.h"
#include "notify/NoticeMessage.h"
#include "notify/NotifyAfterRun.h"
#include "settings/UserSettings.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>

using namespace ardentia;

namespace {

SiteChange Change(std::int64_t id, const std::string& name, const std::string& domain) {
    SiteChange change;
    change.id = id;
    change.sitename = name;
    change.sitedesc = "https://www." + domain + "/";
    change.domain = domain;
    change.before = FilingState{"已备案", "京ICP备12345678号-1", "某某公司"};
    change.after = FilingState{"未备案", std::nullopt, std::nullopt};
    return change;
}

RunNotice Notice(int changes) {
    RunNotice notice;
    notice.startedAt = "2026-12-15 02:00:00";
    notice.endedAt = "2026-12-15 02:10:00";
    notice.counts = {120, 100, 15, 3, 2, std::nullopt, changes};
    for (int i = 0; i < changes; ++i)
        notice.changes.push_back(
            Change(i + 1, "站点" + std::to_string(i + 1), "site" + std::to_string(i + 1) + ".cn"));
    return notice;
}

TEST(NoticeMessage, ChangedSitesOneLineEachThenTheFigures) {
    const NoticeText text = ComposeNotice(Notice(2));
    EXPECT_EQ(text.title, "Ardentia：2 个网站的备案情况发生变化");
    ASSERT_EQ(text.lines.size(), 4u);
    EXPECT_EQ(text.lines[0], "站点1（site1.cn）：已备案 京ICP备12345678号-1 → 未备案");
    EXPECT_EQ(text.lines[2], "共检查 120 个网站：已备案 100 个，未备案 15 个，查询失败 3 个，"
                             "未保存 2 个，备案情况变化 2 个");
    EXPECT_EQ(text.lines[3], "开始 2026-12-15 02:00:00，结束 2026-12-15 02:10:00（已完成）");
}

TEST(NoticeMessage, AtMostFiftySiteLinesThenHowManyMore) {
    const NoticeText text = ComposeNotice(Notice(53));
    EXPECT_EQ(text.title, "Ardentia：53 个网站的备案情况发生变化");
    ASSERT_EQ(text.lines.size(), 50u + 1 + 2);
    EXPECT_EQ(text.lines[49].rfind("站点50（site50.cn）", 0), 0u);
    EXPECT_EQ(text.lines[50], "……另有 3 个网站");
}

TEST(NoticeMessage, AProblemHasItsTitleAndLine) {
    RunNotice notice = Notice(0);
    notice.ending = NoticeEnding::GivenUp;
    NoticeText text = ComposeNotice(notice);
    EXPECT_EQ(text.title, "Ardentia：批量检查出现问题");
    EXPECT_EQ(text.lines[0], "问题：注册查询连续失败，批量检查已放弃");

    notice.ending = NoticeEnding::Failed;
    notice.problem = "无法打开 IP 数据文件 QQWry.Dat\n（没有该文件）";
    text = ComposeNotice(notice);
    EXPECT_EQ(text.lines[0], "问题：无法打开 IP 数据文件 QQWry.Dat （没有该文件）");

    // Changes keep their title; the problem is a line of the message.
    notice = Notice(1);
    notice.problem = "注册查询连续失败，已暂停等待";
    text = ComposeNotice(notice);
    EXPECT_EQ(text.title, "Ardentia：1 个网站的备案情况发生变化");
    EXPECT_EQ(text.lines[1], "问题：注册查询连续失败，已暂停等待");

    notice = Notice(0);
    notice.ending = NoticeEnding::Stopped;
    EXPECT_EQ(ComposeNotice(notice).title, "Ardentia：批量检查已停止，备案情况没有变化");
}

TEST(NoticeMessage, TheRuleDecidesWhichRunsSendAnything) {
    RunNotice quiet = Notice(0);
    RunNotice changed = Notice(1);
    RunNotice backedOff = Notice(0);
    backedOff.problem = "注册查询连续失败，已暂停等待";
    RunNotice gaveUp = Notice(0);
    gaveUp.ending = NoticeEnding::GivenUp;
    RunNotice stopped = Notice(0);
    stopped.ending = NoticeEnding::Stopped;
    struct Case {
        NotifyOn rule;
        const RunNotice* notice;
        bool sends;
    } cases[] = {
        {NotifyOn::Changes, &quiet, false},     {NotifyOn::Changes, &changed, true},
        {NotifyOn::Changes, &backedOff, false}, {NotifyOn::Changes, &stopped, false},
        {NotifyOn::Problems, &quiet, false},    {NotifyOn::Problems, &changed, true},
        {NotifyOn::Problems, &backedOff, true}, {NotifyOn::Problems, &gaveUp, true},
        {NotifyOn::Problems, &stopped, false},  {NotifyOn::Always, &quiet, true},
        {NotifyOn::Always, &stopped, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldNotify(c.rule, *c.notice), c.sends)
            << static_cast<int>(c.rule) << " " << c.notice->changes.size();
}

TEST(NoticeMessage, CutsNeverSplitACharacter) {
    const std::string text = "备案变化ab备";
    for (std::size_t most = 0; most <= text.size() + 1; ++most) {
        const std::string cut = CutUtf8(text, most);
        EXPECT_LE(cut.size(), most);
        if (most >= text.size()) {
            EXPECT_EQ(cut, text);
            continue;
        }
        // Whole characters of the text, then the ellipsis.
        if (most >= 3) {
            ASSERT_GE(cut.size(), 3u) << most;
            EXPECT_EQ(cut.substr(cut.size() - 3), "…");
            const std::string kept = cut.substr(0, cut.size() - 3);
            EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
            EXPECT_TRUE(kept.size() == text.size() ||
                        (static_cast<unsigned char>(text[kept.size()]) & 0xC0) != 0x80)
                << most;
        }
    }
}

TEST(NoticeMessage, WebhookJsonHoldsTheRunTheChangesAndTheProblem) {
    RunNotice notice = Notice(1);
    notice.counts.noDomain = 4;
    notice.changes[0].before = std::nullopt;
    notice.ending = NoticeEnding::CutOff;
    notice.problem = "问题";
    const auto json = nlohmann::json::parse(WebhookJson(notice));
    EXPECT_EQ(json["program"], "Ardentia");
    EXPECT_EQ(json["run"]["started_at"], "2026-12-15 02:00:00");
    EXPECT_EQ(json["run"]["ended_at"], "2026-12-15 02:10:00");
    EXPECT_EQ(json["run"]["ending"], "cut_off");
    EXPECT_EQ(json["run"]["counts"],
              nlohmann::json::parse(R"({"checked":120,"filed":100,"not_filed":15,"failed":3,
                  "not_stored":2,"no_domain":4,"changed":1})"));
    ASSERT_EQ(json["changes"].size(), 1u);
    EXPECT_EQ(
        json["changes"][0],
        nlohmann::json::parse(R"({"id":1,"sitename":"站点1","sitedesc":"https://www.site1.cn/",
                  "domain":"site1.cn","before":null,
                  "after":{"is_register":"未备案","licence_no":null,"sponsor":null}})"));
    EXPECT_EQ(json["problem"], "问题");

    const auto quiet = nlohmann::json::parse(WebhookJson(Notice(0)));
    EXPECT_FALSE(quiet.contains("problem"));
    EXPECT_FALSE(quiet["run"]["counts"].contains("no_domain"));
    EXPECT_TRUE(quiet["changes"].is_array());
}

TEST(NoticeMessage, MailSubjectIsEncodedWordsOfWholeCharacters) {
    const std::string title = "Ardentia：53 个网站的备案情况发生变化";
    const std::string words = EncodedHeaderWords(title);
    std::string decoded;
    std::size_t start = 0;
    while ((start = words.find("=?UTF-8?B?", start)) != std::string::npos) {
        const auto end = words.find("?=", start + 10);
        const std::string word = words.substr(start, end + 2 - start);
        EXPECT_LE(word.size(), 75u);
        std::string raw(word.size(), '\0');
        const std::string base64 = word.substr(10, word.size() - 12);
        int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                     reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
        for (std::size_t pad = base64.size(); pad > 0 && base64[pad - 1] == '='; --pad)
            --length;
        raw.resize(static_cast<std::size_t>(length));
        // Each word is valid UTF-8 on its own: it neither starts nor ends inside a character.
        EXPECT_NE(static_cast<unsigned char>(raw[0]) & 0xC0, 0x80);
        decoded += raw;
        start = end + 2;
    }
    EXPECT_EQ(decoded, title);
    EXPECT_EQ(SplitRecipients(" a@example.com, b@example.org ,"),
              (std::vector<std::string>{"a@example.com", "b@example.org"}));
}

TEST(NotifySettings, ChecksEachValue) {
    struct Case {
        std::string_view key;
        const char* value;
        bool valid;
    } cases[] = {
        {kNotifyWebhookKey, "https://hooks.example.com/ardentia?x=1", true},
        {kNotifyWebhookKey, "", true},
        {kNotifyWebhookKey, "ftp://example.com/", false},
        {kNotifyWebhookKey, "https://exa mple.com/", false},
        {kNotifyDingtalkKey, "https://oapi.dingtalk.com/robot/send?access_token=abc", true},
        {kNotifyWecomKey, "example.com/send?key=1", false},
        {kNotifyFeishuKey, "https://open.feishu.cn/open-apis/bot/v2/hook/0a1b", true},
        {kNotifyDingtalkSecretKey, "SEC0123abc", true},
        {kNotifyFeishuSecretKey, "a\tb", false},
        {kNotifyEmailKey, "ops@example.com, boss@example.cn", true},
        {kNotifyEmailKey, "ops@example.com; boss@example.cn", false},
        {kNotifyEmailKey, "ops", false},
        {kNotifyEmailKey, "<ops@example.com>", false},
        {kSmtpUrlKey, "smtp://mail.example.com:587", true},
        {kSmtpUrlKey, "smtps://mail.example.com:465", true},
        {kSmtpUrlKey, "smtp://mail.example.com:99999", false},
        {kSmtpUrlKey, "http://mail.example.com", false},
        {kSmtpUrlKey, "smtp://user:pw@mail.example.com", false},
        {kSmtpTlsKey, "none", true},
        {kSmtpTlsKey, "required", true},
        {kSmtpTlsKey, "optional", false},
        {kSmtpFromKey, "ardentia@example.com", true},
        {kSmtpFromKey, "Ardentia <ardentia@example.com>", false},
        {kNotifyOnKey, "problems", true},
        {kNotifyOnKey, "never", false},
    };
    for (const Case& c : cases) {
        UserSettings settings = DefaultUserSettings();
        const auto problem = ApplySetting(settings, c.key, c.value);
        EXPECT_EQ(!problem, c.valid) << c.key << "=" << c.value;
        if (c.valid) {
            EXPECT_EQ(SettingText(settings, c.key), c.value);
        }
    }
}

TEST(NotifySettings, SecretsAreNeverShownNorRepeated) {
    UserSettings settings = DefaultUserSettings();
    ASSERT_FALSE(ApplySetting(settings, kNotifyDingtalkKey,
                              "https://oapi.dingtalk.com/robot/send?access_token=tok123&x=1"));
    ASSERT_FALSE(ApplySetting(settings, kNotifyFeishuKey,
                              "https://open.feishu.cn/open-apis/bot/v2/hook/feitok"));
    ASSERT_FALSE(ApplySetting(settings, kNotifyWecomKey,
                              "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=wekey"));
    ASSERT_FALSE(ApplySetting(settings, kSmtpPasswordKey, "pa55"));
    EXPECT_EQ(SettingShown(settings, kSmtpPasswordKey), "(set)");
    EXPECT_EQ(SettingShown(settings, kNotifyDingtalkSecretKey), "");
    EXPECT_EQ(SettingShown(settings, kNotifyDingtalkKey),
              "https://oapi.dingtalk.com/robot/send?access_token=***&x=1");
    EXPECT_EQ(SettingShown(settings, kNotifyFeishuKey),
              "https://open.feishu.cn/open-apis/bot/v2/hook/***");
    EXPECT_EQ(SettingShown(settings, kNotifyWecomKey),
              "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=***");
    EXPECT_EQ(MaskAddress("https://user:pw@example.com/x?token=t"),
              "https://user:***@example.com/x?token=***");

    // A bad secret, or a bad address with a token, is not repeated in the message.
    const auto bad = ApplySetting(settings, kSmtpPasswordKey, "se\x01cret");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->en, "smtp_password: the value given is not a text without control "
                       "characters, or nothing");
    EXPECT_EQ(bad->zh.find("cret"), std::string::npos);
    const auto badAddress = ApplySetting(settings, kNotifyWecomKey, "https://exa mple/?key=leak");
    ASSERT_TRUE(badAddress);
    EXPECT_EQ(badAddress->en.find("leak"), std::string::npos) << badAddress->en;
    const auto noScheme = ApplySetting(settings, kNotifyDingtalkKey,
                                       "oapi.dingtalk.com/robot/send?access_token=leak");
    ASSERT_TRUE(noScheme);
    EXPECT_EQ(noScheme->en, "notify_dingtalk: \"oapi.dingtalk.com/robot/send?access_token=***\" is "
                            "not an http:// or https:// address, or nothing");
    EXPECT_EQ(noScheme->zh.find("leak"), std::string::npos) << noScheme->zh;
}

TEST(NotifySettings, AFileHoldingASecretIsWrittenForItsOwnerOnly) {
    test::TempDir dir;
    const auto file = dir.path() / "Ardentia.ini";
    UserSettings settings = DefaultUserSettings();
    ASSERT_FALSE(ApplySetting(settings, kNotifyOnKey, "always"));
    SaveUserSettings(file, settings, {kNotifyOnKey});
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_FALSE(SecretFileWarning(file, settings));

    ASSERT_FALSE(ApplySetting(settings, kNotifyFeishuSecretKey, "fs-secret"));
    SaveUserSettings(file, settings, {kNotifyFeishuSecretKey});
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(SecretFileWarning(file, settings));

    // Made readable by others afterwards: warned about, the secret not named.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const auto warning =
        SecretFileWarning(file, LoadUserSettings(file, DefaultUserSettings()).values);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->en.find("chmod 600"), std::string::npos);
    EXPECT_EQ(warning->en.find("fs-secret"), std::string::npos);
    EXPECT_EQ(warning->zh.find("fs-secret"), std::string::npos);
    // Any later save makes it private again.
    SaveUserSettings(file, settings, {kNotifyOnKey});
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
