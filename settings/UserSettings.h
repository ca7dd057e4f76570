#pragma once
// The user's settings, shared by the desktop program and korvane-cli: one INI file in the user's
// configuration folder, the one QSettings(IniFormat, UserScope, "Ardentia", "Ardentia") uses, with
// the keys in its top-level section ([General]). A setting the file does not hold has its default,
// which keeps the programs as they are without settings.
//
// One checker serves the dialog, the command line and the file; its messages come in Chinese for
// the desktop program and in English for korvane-cli.

#include "settings/NotifySettings.h"
#include "settings/ProxySetting.h"
#include "settings/WebSettings.h"
#include "text/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

struct UserSettings {
    std::string registryHost; // HOST[:PORT] of the filing registry's query page
    int delayMs = 0;          // pause between two registry queries
    int scheduleHours = 0;    // re-check the whole list every so many hours; 0: never
    // A run ends, given up, after registry queries failed in a row for so many minutes; 0: never.
    int giveUpMinutes = 15;
    int parallel = 1;   // the most registry queries in flight at once
    int ratePerMin = 0; // the most registry queries started in any 60 s; 0: no cap
    // How the registry queries reach the registry: empty, directly; "env", through the proxy the
    // environment names (http_proxy, all_proxy, no_proxy); otherwise through this proxy address.
    std::string proxy;
    NotifySettings notify; // the alerts after a run
    // Streaks of equal results that ended more than so many days ago are deleted after each run
    // (a site's latest result and every change are kept); 0: the history is kept for ever.
    int historyKeepDays = 0;
    // How long a registry query waits for the registry's answer before it fails, in seconds.
    int queryTimeoutSeconds = 3;
    WebSettings web;       // the console's server (korvane-cli serve)

    bool operator==(const UserSettings&) const = default;
};

inline constexpr std::string_view kRegistryHostKey = "registry_host";
inline constexpr std::string_view kDelayMsKey = "delay_ms";
inline constexpr std::string_view kScheduleHoursKey = "schedule_hours";
inline constexpr std::string_view kGiveUpMinutesKey = "give_up_minutes";
inline constexpr std::string_view kParallelKey = "parallel";
inline constexpr std::string_view kRatePerMinKey = "rate_per_min";
inline constexpr std::string_view kProxyKey = "proxy";
inline constexpr std::string_view kQueryTimeoutKey = "query_timeout_s";
inline constexpr std::string_view kHistoryKeepDaysKey = "history_keep_days";
inline constexpr std::array<std::string_view, 27> kSettingKeys = {
    kRegistryHostKey,   kDelayMsKey,          kScheduleHoursKey,      kGiveUpMinutesKey,
    kParallelKey,       kRatePerMinKey,       kProxyKey,              kQueryTimeoutKey,
    kHistoryKeepDaysKey,
    kNotifyOnKey,       kNotifyWebhookKey,    kNotifyDingtalkKey,     kNotifyDingtalkSecretKey,
    kNotifyWecomKey,    kNotifyFeishuKey,     kNotifyFeishuSecretKey, kNotifyEmailKey,
    kSmtpUrlKey,        kSmtpTlsKey,          kSmtpUserKey,           kSmtpPasswordKey,
    kSmtpFromKey,
    kWebListenKey,      kWebPublicUrlKey,     kWebTlsCertKey,         kWebTlsKeyKey,
    kWebSessionHoursKey};

// Ten minutes between two queries: far more than any registry's pace asks for, low enough that a
// slip of the keyboard (seconds typed as milliseconds, a digit too many) is caught.
inline constexpr int kMaxDelayMs = 600000;
// A week.
inline constexpr int kMaxScheduleHours = 168;
// A day: a registry down for longer is not coming back within one run.
inline constexpr int kMaxGiveUpMinutes = 1440;
inline constexpr int kMaxParallel = 8;
// A hundred a second: more than eight queries in flight can start against any registry that takes
// longer than 80 ms to answer, so a higher number can only be a slip of the keyboard.
inline constexpr int kMaxRatePerMin = 6000;
// A registry that takes longer than a minute to answer one query is not answering.
inline constexpr int kMaxQueryTimeoutSeconds = 60;
// A hundred years: a longer keep is "for ever", which 0 says.
inline constexpr int kMaxHistoryKeepDays = 36500;

// A message in both languages of the programs.
struct SettingMessage {
    std::string zh; // for the desktop program
    std::string en; // for korvane-cli
};

// The build's registry host, no delay, no schedule, giving up after 15 minutes of failures, a
// 3 s query time-out, the history kept for ever.
UserSettings DefaultUserSettings();

bool IsSettingKey(std::string_view key);

// The checker. When text (blanks around it ignored) is a valid value of key, stores it in
// settings and returns nothing; otherwise returns what is wrong and leaves settings as they were.
// key must be one of kSettingKeys.
std::optional<SettingMessage> ApplySetting(UserSettings& settings, std::string_view key,
                                           std::string_view text);

// What ApplySetting says about a value of key it does not take.
SettingMessage InvalidSettingMessage(std::string_view key, std::string_view text);

// The same for the hours of a schedule that is switched on by other means (the settings dialog's
// check box): there 0 is refused too, and the message asks for 1 to kMaxScheduleHours only.
SettingMessage InvalidScheduleHoursMessage(std::string_view text);

// A setting's value as the file holds it.
std::string SettingText(const UserSettings& settings, std::string_view key);
// A setting's value as korvane-cli prints it: a secret as "(set)", an address with its token
// masked; otherwise as the file holds it.
std::string SettingShown(const UserSettings& settings, std::string_view key);

// The settings file: $XDG_CONFIG_HOME/Ardentia/Ardentia.ini, or ~/.config/Ardentia/Ardentia.ini
// when XDG_CONFIG_HOME is empty, as QSettings finds it.
std::filesystem::path UserSettingsFile();

struct LoadedSettings {
    UserSettings values;
    // A file that cannot be read, a value that is not valid: each is reported here and the
    // setting keeps its default.
    std::vector<SettingMessage> problems;
    // The keys whose values in the file were not valid (and so have their defaults).
    std::vector<std::string_view> invalidKeys;
    // The file's bytes as they were read: empty without a file, or when it cannot be read.
    std::string text;
};

// The settings in file over the defaults. A missing file gives the defaults without a problem.
LoadedSettings LoadUserSettings(const std::filesystem::path& file, const UserSettings& defaults);

// An error reading or writing the settings file, in both languages; what() is the English one.
class SettingsFileError : public Error {
public:
    explicit SettingsFileError(SettingMessage message)
        : Error(message.en), m_message(std::move(message)) {}
    const SettingMessage& message() const { return m_message; }

private:
    SettingMessage m_message;
};

// Whether the settings hold a secret: a notification key or password, an address with a token, a
// proxy address with a password.
bool HoldsSecret(const UserSettings& settings);

// A warning when file holds a secret and others than its owner may read it; nothing otherwise.
std::optional<SettingMessage> SecretFileWarning(const std::filesystem::path& file,
                                                const UserSettings& settings);

// Writes these settings' values of the given keys into file and leaves everything else in it as
// it was. The file (and its folder) is made when missing; it is replaced in one step, so that
// a reader never sees half of it. A file that then holds a secret is readable by its owner only. Throws SettingsFileError when it cannot be read or written;
// nothing is changed then.
void SaveUserSettings(const std::filesystem::path& file, const UserSettings& settings,
                      const std::vector<std::string_view>& keys);

} // namespace ardentia
