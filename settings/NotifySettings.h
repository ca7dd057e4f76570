#pragma once
// The settings of the alerts sent after a run: where they go (a webhook, three kinds of group
// robot, e-mail through an SMTP server) and when. Some of them are secrets: the robots' keys, the
// SMTP password, and the access token a robot's address carries. Those are never shown: the
// settings file that holds one is kept private to its owner, and every text that names such an
// address has its token masked.

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

enum class NotifyOn {
    Changes,  // a run in which a filing changed
    Problems, // that, or a run that went wrong
    Always,   // the end of every run
};

struct NotifySettings {
    std::string webhook;        // http(s) URL that takes a JSON POST
    std::string dingtalk;       // DingTalk group robot address (access_token=…)
    std::string dingtalkSecret; // its signing key; empty: unsigned
    std::string wecom;          // WeCom group robot address (key=…)
    std::string feishu;         // Feishu group robot address (…/hook/<token>)
    std::string feishuSecret;   // its signing key; empty: unsigned
    std::string email;          // recipients, comma-separated
    std::string smtpUrl;        // smtp://host[:port] (STARTTLS) or smtps://host[:port]
    bool smtpPlain = false;     // smtp_tls = none: a plain connection, for a local relay
    std::string smtpUser, smtpPassword, smtpFrom;
    NotifyOn on = NotifyOn::Changes;

    bool operator==(const NotifySettings&) const = default;
};

inline constexpr std::string_view kNotifyWebhookKey = "notify_webhook";
inline constexpr std::string_view kNotifyDingtalkKey = "notify_dingtalk";
inline constexpr std::string_view kNotifyDingtalkSecretKey = "notify_dingtalk_secret";
inline constexpr std::string_view kNotifyWecomKey = "notify_wecom";
inline constexpr std::string_view kNotifyFeishuKey = "notify_feishu";
inline constexpr std::string_view kNotifyFeishuSecretKey = "notify_feishu_secret";
inline constexpr std::string_view kNotifyEmailKey = "notify_email";
inline constexpr std::string_view kSmtpUrlKey = "smtp_url";
inline constexpr std::string_view kSmtpTlsKey = "smtp_tls";
inline constexpr std::string_view kSmtpUserKey = "smtp_user";
inline constexpr std::string_view kSmtpPasswordKey = "smtp_password";
inline constexpr std::string_view kSmtpFromKey = "smtp_from";
inline constexpr std::string_view kNotifyOnKey = "notify_on";

bool IsNotifyKey(std::string_view key);
// notify_dingtalk_secret, notify_feishu_secret and smtp_password.
bool IsSecretKey(std::string_view key);

// When value (already trimmed) is valid for key, stores it and returns true.
bool ApplyNotifySetting(NotifySettings& settings, std::string_view key, std::string_view value);
// The value as the settings file holds it.
std::string NotifySettingText(const NotifySettings& settings, std::string_view key);
// The value as it may be shown: a secret that is set as "(set)", an address with its token masked.
std::string NotifySettingShown(const NotifySettings& settings, std::string_view key);

// The address with what gives access masked as "***": a password in it, the values of its
// access_token, key, token and sign parameters, and a robot token in its path (…/hook/<token>).
std::string MaskAddress(std::string_view address);

// Whether the settings hold any secret: a key, the password, or an address with a token.
bool HoldsSecret(const NotifySettings& settings);

// An http:// or https:// address with a host and nothing that breaks a request line.
bool IsHttpAddress(std::string_view text);
// One mail address, local@domain, as an SMTP envelope takes it.
bool IsMailAddress(std::string_view text);

} // namespace ardentia
