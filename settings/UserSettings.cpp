/*
 * Checks, reads, shows and saves the user's settings, held as key=value text in one INI file, and
 * gives every message in a Chinese and an English form. ApplySetting is the one checker.
 * LoadUserSettings runs each known key of the file through it over a copy of the defaults and
 * turns each refusal into a problem that names the file and the default kept. SettingText gives
 * the text the file stores and SettingShown the masked text for printing. SaveUserSettings writes
 * chosen keys back, reading and replacing the file while it holds the shared lock file. RuleOf's
 * table supplies each key's label and allowed form to every message.
 */
#include "settings/UserSettings.h"

#include "SettingsBuild.h"
#include "settings/IniText.h"
#include "settings/RegistryHost.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsFileLock.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace ardentia {
namespace {

// Whether the UTF-8 text ends (or begins) with a Chinese character.
bool EndsWithHan(std::string_view text) {
    // Every CJK ideograph of the basic plane is three bytes, E4 B8 80 to E9 BF BF.
    return text.size() >= 3 && static_cast<unsigned char>(text[text.size() - 3]) >= 0xE4 &&
           static_cast<unsigned char>(text[text.size() - 3]) <= 0xE9;
}
// Only the lead byte is tested, so a piece that opens with a full-width bracket (EF …) or a curly
// quote (E2 …) gets no blank before it.
bool BeginsWithHan(std::string_view text) {
    return !text.empty() && static_cast<unsigned char>(text[0]) >= 0xE4 &&
           static_cast<unsigned char>(text[0]) <= 0xE9;
}
// Excludes the space and control bytes, so a piece that starts or ends with a blank never gets a
// second one.
bool IsAsciiVisible(char c) {
    return c > 0x20 && c < 0x7F;
}

// Chinese pieces joined, with a blank where Chinese characters meet Latin letters, digits or a
// path.
std::string Zh(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        // A blank goes in only at a Han/ASCII seam. Pieces "1 到", "168", then one opening with a
        // Han character give "1 到 168 …", but a curly quote next to a value adds nothing, which
        // keeps a quoted value tight.
        if (!text.empty() && !piece.empty() &&
            ((EndsWithHan(text) && IsAsciiVisible(piece.front())) ||
             (IsAsciiVisible(text.back()) && BeginsWithHan(piece))))
            text += ' ';
        text += piece;
    }
    return text;
}

// How a setting is named and what it takes, in both languages.
struct Rule {
    std::string_view key;
    std::string_view zhLabel;
    // Strings rather than views, because several rules are built when the table is first made,
    // from std::to_string of the limits and Zh.
    std::string zhRule;
    std::string enRule;
};

const Rule& RuleOf(std::string_view key) {
    // Built once, on the first call. Its 27 entries match the 27 keys of kSettingKeys one for one,
    // so every known key finds a rule.
    static const std::array<Rule, 27> rules = {{
        {kRegistryHostKey, "注册查询主机", "主机名或 IP 地址，可在后面加“:端口”（端口 1～65535）",
         "a host name or address with an optional :PORT (1-65535)"},
        {kDelayMsKey, "查询间隔", Zh({"0 到", std::to_string(kMaxDelayMs), "之间的整数（毫秒）"}),
         "a whole number of milliseconds from 0 to " + std::to_string(kMaxDelayMs)},
        {kScheduleHoursKey, "定时检查间隔",
         Zh({"1 到", std::to_string(kMaxScheduleHours), "之间的整数（小时），0 表示不定时检查"}),
         "0 (off) or a whole number of hours from 1 to " + std::to_string(kMaxScheduleHours)},
        {kGiveUpMinutesKey, "放弃检查时限",
         Zh({"0 到", std::to_string(kMaxGiveUpMinutes), "之间的整数（分钟），0 表示从不放弃"}),
         "0 (never) or a whole number of minutes from 1 to " + std::to_string(kMaxGiveUpMinutes)},
        {kParallelKey, "同时查询数", Zh({"1 到", std::to_string(kMaxParallel), "之间的整数"}),
         "a whole number from 1 to " + std::to_string(kMaxParallel)},
        {kRatePerMinKey, "每分钟查询上限",
         Zh({"0 到", std::to_string(kMaxRatePerMin), "之间的整数（次），0 表示不限"}),
         "0 (no cap) or a whole number of queries from 1 to " + std::to_string(kMaxRatePerMin)},
        {kProxyKey, "代理服务器",
         "以 http://、https://、socks5:// 或 socks5h:// 开头的代理地址（可带“用户名:密码@”），"
         "env（使用环境变量中的代理），或留空（不使用代理）",
         "an http://, https://, socks5:// or socks5h:// proxy address (with an optional "
         "user:password@), env (the proxy of the environment variables), or nothing (no proxy)"},
        {kQueryTimeoutKey, "查询超时",
         Zh({"1 到", std::to_string(kMaxQueryTimeoutSeconds), "之间的整数（秒）"}),
         "a whole number of seconds from 1 to " + std::to_string(kMaxQueryTimeoutSeconds)},
        {kHistoryKeepDaysKey, "历史保留天数",
         Zh({"0 到", std::to_string(kMaxHistoryKeepDays), "之间的整数（天），0 表示永久保留"}),
         "0 (for ever) or a whole number of days from 1 to " + std::to_string(kMaxHistoryKeepDays)},
        {kNotifyOnKey, "通知时机",
         "changes（备案情况有变化时）、problems（有变化或检查出现问题时）或 always（每次检查结束时）",
         "changes, problems or always"},
        {kNotifyWebhookKey, "Webhook 地址", "以 http:// 或 https:// 开头的网址，或留空",
         "an http:// or https:// address, or nothing"},
        {kNotifyDingtalkKey, "钉钉机器人地址", "以 http:// 或 https:// 开头的网址，或留空",
         "an http:// or https:// address, or nothing"},
        {kNotifyDingtalkSecretKey, "钉钉机器人加签密钥", "不含控制字符的文字，或留空",
         "a text without control characters, or nothing"},
        {kNotifyWecomKey, "企业微信机器人地址", "以 http:// 或 https:// 开头的网址，或留空",
         "an http:// or https:// address, or nothing"},
        {kNotifyFeishuKey, "飞书机器人地址", "以 http:// 或 https:// 开头的网址，或留空",
         "an http:// or https:// address, or nothing"},
        {kNotifyFeishuSecretKey, "飞书机器人签名密钥", "不含控制字符的文字，或留空",
         "a text without control characters, or nothing"},
        {kNotifyEmailKey, "收件人", "一个或多个邮件地址，以逗号分隔，或留空",
         "one or more mail addresses separated by commas, or nothing"},
        {kSmtpUrlKey, "SMTP 服务器", "smtp://主机:端口（须支持 STARTTLS）或 smtps://主机:端口，或留空",
         "smtp://HOST:PORT (with STARTTLS) or smtps://HOST:PORT, or nothing"},
        {kSmtpTlsKey, "SMTP 加密", "required（必须加密）或 none（不加密，仅用于本机中继）",
         "required or none (a plain connection, for a local relay only)"},
        {kSmtpUserKey, "SMTP 用户名", "不含控制字符的文字，或留空",
         "a text without control characters, or nothing"},
        {kSmtpPasswordKey, "SMTP 密码", "不含控制字符的文字，或留空",
         "a text without control characters, or nothing"},
        {kSmtpFromKey, "发件人", "一个邮件地址，或留空", "one mail address, or nothing"},
        {kWebListenKey, "控制台监听地址",
         "IPv4 地址、方括号中的 IPv6 地址或 localhost，后面加“:端口”（端口 0～65535）",
         "an IPv4 address, a bracketed IPv6 address or localhost, then :PORT (0-65535)"},
        {kWebPublicUrlKey, "控制台公开地址",
         "以 http:// 或 https:// 开头、只含主机名和端口的网址，或留空",
         "an http:// or https:// address of a host and optional port only, or nothing"},
        {kWebTlsCertKey, "控制台证书文件", "PEM 证书文件的路径，或留空",
         "the path of a PEM certificate file, or nothing"},
        {kWebTlsKeyKey, "控制台私钥文件", "PEM 私钥文件的路径，或留空",
         "the path of a PEM private key file, or nothing"},
        {kWebSessionHoursKey, "控制台登录有效期",
         Zh({"1 到", std::to_string(kMaxWebSessionHours), "之间的整数（小时）"}),
         "a whole number of hours from 1 to " + std::to_string(kMaxWebSessionHours)},
    }};
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [key](const Rule& candidate) { return candidate.key == key; });
    // A key outside the table is a caller's error, not a file's bad value; it throws rather than
    // producing a message.
    if (rule == rules.end())
        throw Error("unknown setting " + std::string(key));
    return *rule;
}

// A value as a message shows it: on one line, and not endless.
std::string Shown(std::string_view text) {
    constexpr std::size_t kMostBytes = 60;
    std::string shown;
    // Every byte below 0x20 becomes '?', so a tab or newline in a value cannot break the message's
    // single line.
    for (const char c : text)
        shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    if (shown.size() <= kMostBytes)
        return shown;
    std::size_t cut = kMostBytes;
    // Not inside a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
        --cut;
    return shown.substr(0, cut) + "…";
}

// A whole number from 0 to most, in decimal digits only.
std::optional<int> ParseCount(std::string_view text, int most) {
    // Every byte must be a digit, which refuses a sign, a blank, "1e3" and "0x10" before
    // from_chars sees them. Empty text is refused too.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // More digits than unsigned long long holds makes from_chars report out of range, so
    // "99999999999999999999999" is refused rather than wrapped. Leading zeros pass: "007" with
    // most 60 gives 7.
    if (error != std::errc{} || end != text.data() + text.size() ||
        value > static_cast<unsigned long long>(most))
        return std::nullopt;
    return static_cast<int>(value);
}

// A secret that is not valid is not repeated.
SettingMessage SecretInvalidMessage(std::string_view key) {
    const Rule& rule = RuleOf(key);
    // The value is never passed in, so a mistyped secret cannot appear in a dialog or on a
    // terminal.
    return {Zh({rule.zhLabel, "无效：请填写", rule.zhRule, "。"}),
            std::string(key) + ": the value given is not " + rule.enRule};
}

// Whether the INI text holds a secret, valid or not.
bool IniHoldsSecret(const IniText& ini) {
    // Only notification keys and the proxy are looked at, since they are where passwords, tokens
    // and signing keys live.
    for (const std::string_view key : kSettingKeys) {
        if (!IsNotifyKey(key))
            continue;
        const std::optional<std::string> raw = ini.value(key);
        if (!raw)
            continue;
        const std::string_view value = IniTrimmed(*raw);
        // A secret key counts once it is non-empty, even if invalid. An address counts when
        // masking would change it, that is when it carries a token.
        if (IsSecretKey(key) ? !value.empty() : MaskAddress(value) != value)
            return true;
    }
    // The result for the proxy is final here, since it is checked last.
    if (const std::optional<std::string> proxy = ini.value(kProxyKey))
        return MaskProxySetting(IniTrimmed(*proxy)) != IniTrimmed(*proxy);
    return false;
}

std::string ReasonOf(const std::system_error& error) {
    // The system's text for the error code, used in both languages of each message.
    return error.code().message();
}

} // namespace

UserSettings DefaultUserSettings() {
    UserSettings settings;
    // Only the registry host differs from UserSettings' member defaults; it comes from the build.
    settings.registryHost = std::string(kBuildDefaultRegistryHost);
    return settings;
}

bool IsSettingKey(std::string_view key) {
    return std::find(kSettingKeys.begin(), kSettingKeys.end(), key) != kSettingKeys.end();
}

namespace {

SettingMessage RuleBroken(const Rule& rule, std::string_view text) {
    // Trimmed first, so text of blanks only counts as no value and gets the "please fill in" form
    // instead of an empty quoted value.
    const std::string shown = Shown(IniTrimmed(text));
    if (shown.empty())
        return {Zh({"请填写", rule.zhLabel, "：", rule.zhRule, "。"}),
                std::string(rule.key) + ": no value; give " + rule.enRule};
    return {Zh({rule.zhLabel, "“", shown, "”无效：请填写", rule.zhRule, "。"}),
            std::string(rule.key) + ": \"" + shown + "\" is not " + rule.enRule};
}

} // namespace

SettingMessage InvalidSettingMessage(std::string_view key, std::string_view text) {
    return RuleBroken(RuleOf(key), text);
}

SettingMessage InvalidScheduleHoursMessage(std::string_view text) {
    // A one-off rule: the same label, but the allowed form lacks the "0 means off" clause, because
    // the check box already stands for off.
    const Rule switchedOn = {kScheduleHoursKey, RuleOf(kScheduleHoursKey).zhLabel,
                             Zh({"1 到", std::to_string(kMaxScheduleHours), "之间的整数（小时）"}),
                             "a whole number of hours from 1 to " +
                                 std::to_string(kMaxScheduleHours)};
    return RuleBroken(switchedOn, text);
}

std::optional<SettingMessage> ApplySetting(UserSettings& settings, std::string_view key,
                                           std::string_view text) {
    // Blanks around the value are dropped before any check, and a taken value is stored trimmed.
    const std::string_view value = IniTrimmed(text);
    if (key == kRegistryHostKey) {
        if (IsRegistryHost(value)) {
            settings.registryHost = std::string(value);
            return std::nullopt;
        }
    } else if (key == kDelayMsKey) {
        if (const auto delay = ParseCount(value, kMaxDelayMs)) {
            settings.delayMs = *delay;
            return std::nullopt;
        }
    } else if (key == kScheduleHoursKey) {
        if (const auto hours = ParseCount(value, kMaxScheduleHours)) {
            settings.scheduleHours = *hours;
            return std::nullopt;
        }
    } else if (key == kGiveUpMinutesKey) {
        if (const auto minutes = ParseCount(value, kMaxGiveUpMinutes)) {
            settings.giveUpMinutes = *minutes;
            return std::nullopt;
        }
    } else if (key == kParallelKey) {
        // ParseCount allows 0, but 0 queries in flight would start none, so 0 is refused here.
        if (const auto parallel = ParseCount(value, kMaxParallel); parallel && *parallel >= 1) {
            settings.parallel = *parallel;
            return std::nullopt;
        }
    } else if (key == kRatePerMinKey) {
        if (const auto rate = ParseCount(value, kMaxRatePerMin)) {
            settings.ratePerMin = *rate;
            return std::nullopt;
        }
    } else if (key == kQueryTimeoutKey) {
        // A zero time-out is refused in the same way.
        if (const auto seconds = ParseCount(value, kMaxQueryTimeoutSeconds);
            seconds && *seconds >= 1) {
            settings.queryTimeoutSeconds = *seconds;
            return std::nullopt;
        }
    } else if (key == kHistoryKeepDaysKey) {
        if (const auto days = ParseCount(value, kMaxHistoryKeepDays)) {
            settings.historyKeepDays = *days;
            return std::nullopt;
        }
    } else if (key == kProxyKey) {
        if (IsProxySetting(value)) {
            settings.proxy = std::string(value);
            return std::nullopt;
        }
        // The password of a bad address is not repeated.
        return InvalidSettingMessage(key, MaskProxySetting(value));
    } else if (IsWebKey(key)) {
        if (ApplyWebSetting(settings.web, key, value))
            return std::nullopt;
    } else if (IsNotifyKey(key)) {
        if (ApplyNotifySetting(settings.notify, key, value))
            return std::nullopt;
        // A notification value that was refused is reported so that it never shows a secret: a
        // secret key gives no value at all, and an address gives the text with its token masked.
        if (IsSecretKey(key))
            return SecretInvalidMessage(key);
        if (MaskAddress(value) != value)
            return InvalidSettingMessage(key, MaskAddress(value));
    }
    // Reached by every other refusal. The untrimmed text is passed, and RuleBroken trims it again.
    return InvalidSettingMessage(key, text);
}

std::string SettingShown(const UserSettings& settings, std::string_view key) {
    // Notification values go through their own shown form, which hides secrets. The proxy is
    // masked, and every other key is shown as stored.
    if (IsNotifyKey(key))
        return NotifySettingShown(settings.notify, key);
    if (key == kProxyKey)
        return MaskProxySetting(settings.proxy);
    return SettingText(settings, key);
}

std::string SettingText(const UserSettings& settings, std::string_view key) {
    if (IsNotifyKey(key))
        return NotifySettingText(settings.notify, key);
    if (IsWebKey(key))
        return WebSettingText(settings.web, key);
    if (key == kRegistryHostKey)
        return settings.registryHost;
    if (key == kDelayMsKey)
        return std::to_string(settings.delayMs);
    if (key == kScheduleHoursKey)
        return std::to_string(settings.scheduleHours);
    if (key == kGiveUpMinutesKey)
        return std::to_string(settings.giveUpMinutes);
    if (key == kParallelKey)
        return std::to_string(settings.parallel);
    if (key == kRatePerMinKey)
        return std::to_string(settings.ratePerMin);
    if (key == kProxyKey)
        return settings.proxy;
    if (key == kQueryTimeoutKey)
        return std::to_string(settings.queryTimeoutSeconds);
    if (key == kHistoryKeepDaysKey)
        return std::to_string(settings.historyKeepDays);
    // Like RuleOf, an unknown key is a caller's error.
    throw Error("unknown setting " + std::string(key));
}

std::filesystem::path UserSettingsFile() {
    // As QStandardPaths finds the configuration folder on X11 and Wayland desktops.
    std::filesystem::path folder;
    // An empty XDG_CONFIG_HOME counts as unset, and an unset HOME falls back to "/", which gives
    // /.config.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    std::filesystem::path file = folder / "Ardentia" / "Ardentia.ini";
    // A relative XDG_CONFIG_HOME is made absolute against the working folder, so the lock file and
    // the saved file name the same place wherever they are opened. The error of current_path is
    // not reported.
    if (file.is_relative()) {
        std::error_code ignored;
        file = std::filesystem::current_path(ignored) / file;
    }
    // Removes "." and ".." steps without touching the disk: "/home/u/./cfg/../cfg" becomes
    // "/home/u/cfg".
    return file.lexically_normal();
}

LoadedSettings LoadUserSettings(const std::filesystem::path& file, const UserSettings& defaults) {
    LoadedSettings loaded{defaults, {}, {}, {}};
    std::optional<std::string> bytes;
    try {
        bytes = ReadWholeFile(file);
    } catch (const std::system_error& error) {
        // A file that exists but cannot be read does not stop the program: its defaults are used
        // and the reason is reported.
        loaded.problems.push_back(
            {Zh({"无法读取设置文件", file.string(), "（", ReasonOf(error), "），已使用默认设置。"}),
             "cannot read the settings file " + file.string() + ": " + ReasonOf(error) +
                 "; using the defaults"});
        return loaded;
    }
    // An empty result is the missing-file case, which the header promises gives the defaults with
    // no problem and empty text.
    if (!bytes)
        return loaded;

    loaded.text = std::move(*bytes);
    const IniText ini(loaded.text);
    for (const std::string_view key : kSettingKeys) {
        const std::optional<std::string> text = ini.value(key);
        // ApplySetting returns a message only for a bad value. A missing key or a good value is
        // skipped, and the returned message is dropped for one that names the file and the default
        // kept.
        if (!text || !ApplySetting(loaded.values, key, *text))
            continue;
        loaded.invalidKeys.push_back(key);
        const Rule& rule = RuleOf(key);
        const std::string fallback = SettingText(defaults, key);
        // Secrets are never repeated, even masked; the proxy and addresses are shown masked and
        // cut to one short line.
        const std::string shown =
            IsSecretKey(key)    ? std::string("(set)")
            : key == kProxyKey ? Shown(MaskProxySetting(*text))
                               : Shown(MaskAddress(*text));
        loaded.problems.push_back(
            {Zh({"设置文件", file.string(), "中的", rule.zhLabel, "“", shown, "”无效，已改用默认值",
                 fallback, "（应为", rule.zhRule, "）。"}),
             file.string() + ": " + std::string(key) + ": \"" + shown + "\" is not " + rule.enRule +
                 "; using the default " + fallback});
    }
    return loaded;
}

bool HoldsSecret(const UserSettings& settings) {
    // A proxy counts when masking changes its text, that is when it carries a password.
    return HoldsSecret(settings.notify) || MaskProxySetting(settings.proxy) != settings.proxy;
}

std::optional<SettingMessage> SecretFileWarning(const std::filesystem::path& file,
                                                const UserSettings& settings) {
    struct stat status {};
    // No warning when nothing is secret, when stat fails (for example, no file yet), or when
    // neither group nor others may read. Mode 0644 warns; 0600 does not.
    if (!HoldsSecret(settings) || ::stat(file.c_str(), &status) != 0 ||
        (status.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return std::nullopt;
    return SettingMessage{
        Zh({"设置文件", file.string(), "中保存了密钥或密码，但其他用户也能读取它。请执行 chmod 600 ",
            file.string(), "。"}),
        "the settings file " + file.string() +
            " holds a secret but others can read it; run: chmod 600 " + file.string()};
}

void SaveUserSettings(const std::filesystem::path& file, const UserSettings& settings,
                      const std::vector<std::string_view>& keys) {
    // Read, edited and replaced under the lock QSettings takes for its saves: a save of another
    // program (korvane-cli, the desktop program's QSettings) never falls between the read and the
    // replacement, so that neither loses the other's change.
    std::optional<SettingsFileLock> lock;
    try {
        // The lock file goes beside the settings file, and its folder must exist before the lock
        // can be made.
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        lock.emplace(file);
    } catch (const std::system_error& error) {
        throw SettingsFileError(
            {Zh({"无法锁定设置文件", file.string(), "（", ReasonOf(error), "），设置未保存。"}),
             "cannot lock the settings file " + file.string() + ": " + ReasonOf(error) +
                 "; nothing was saved"});
    }
    // A missing file reads as nothing and starts from empty text. A file that exists but cannot be
    // read stops the save, since replacing it would lose every key not being written.
    std::optional<std::string> bytes;
    try {
        bytes = ReadWholeFile(file);
    } catch (const std::system_error& error) {
        // What the file holds cannot be kept: it is not replaced.
        throw SettingsFileError(
            {Zh({"无法读取设置文件", file.string(), "（", ReasonOf(error), "），设置未保存。"}),
             "cannot read the settings file " + file.string() + ": " + ReasonOf(error) +
                 "; nothing was saved"});
    }
    // Only the given keys are set; other keys, sections and lines of the file are kept as the
    // parser holds them.
    IniText ini(bytes.value_or(std::string()));
    for (const std::string_view key : keys)
        ini.setValue(key, SettingText(settings, key));
    try {
        // Whether to restrict the file is judged on the whole resulting text, so a secret saved
        // earlier under another key still counts.
        ReplaceWholeFile(file, ini.text(), IniHoldsSecret(ini));
    } catch (const std::system_error& error) {
        throw SettingsFileError(
            {Zh({"无法保存设置文件", file.string(), "（", ReasonOf(error), "）。"}),
             "cannot write the settings file " + file.string() + ": " + ReasonOf(error)});
    }
}

} // namespace ardentia
