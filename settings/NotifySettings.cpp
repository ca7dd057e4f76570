/*
 * Checks, stores and shows the notification settings. ApplyNotifySetting takes a key and its text,
 * checks the text by the kind of key (web address, SMTP address, mail list, one mail address, a
 * keyword, or free text without control bytes) and writes the NotifySettings field only when it
 * passes, returning false otherwise. NotifySettingText turns a field back into its stored text;
 * NotifySettingShown builds on it, replacing secrets with "(set)" and masking addresses through
 * MaskAddress, which HoldsSecret also uses to tell whether an address carries a secret. The
 * address checks share SplitAddress and IsHostPort.
 */
#include "settings/NotifySettings.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ardentia {
namespace {

// The thirteen keys IsNotifyKey accepts; ApplyNotifySetting and NotifySettingText each handle the
// same thirteen.
constexpr std::array<std::string_view, 13> kNotifyKeys = {
    kNotifyWebhookKey, kNotifyDingtalkKey,     kNotifyDingtalkSecretKey, kNotifyWecomKey,
    kNotifyFeishuKey,  kNotifyFeishuSecretKey, kNotifyEmailKey,          kSmtpUrlKey,
    kSmtpTlsKey,       kSmtpUserKey,           kSmtpPasswordKey,         kSmtpFromKey,
    kNotifyOnKey};

// Shown instead of a secret's value, so that the display tells only whether one is set.
constexpr std::string_view kSetShown = "(set)";
constexpr std::string_view kMask = "***";

// Bytes below 0x20 and DEL, line ends among them, are refused in every value.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional :port (1-65535).
bool IsHostPort(std::string_view text) {
    if (text.empty())
        return false;
    std::string_view host = text;
    std::string_view port;
    if (host.front() == '[') {
        const auto close = host.find(']');
        // At least two bytes between the brackets: "[::]" has its ']' at 3 and passes, "[:]"
        // fails; inside, only hex digits, ':' and '.'.
        if (close == std::string_view::npos || close < 3)
            return false;
        const std::string_view inside = host.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        // The last colon splits off the port: "mail.example.com:465" gives host "mail.example.com"
        // and port "465"; an unbracketed IPv6 address leaves colons in the host, which the
        // character check then refuses.
        if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            if (port.empty())
                return false;
        }
        // 253 bytes is the longest DNS name; bytes from 0x80 up are let through so that a
        // non-ASCII name passes.
        if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
            return false;
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return std::isalnum(byte) || c == '-' || c == '.' || c == '_' || byte >= 0x80;
            }))
            return false;
    }
    if (!port.empty()) {
        // At most five digits keeps stoi within int; "99999" passes this check but not the range,
        // and "0" fails it too.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            }))
            return false;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return false;
    }
    return true;
}

// scheme://[user[:password]@]host[:port] and the rest.
struct AddressParts {
    // Views into the text given to SplitAddress, valid only while that text lives.
    std::string_view scheme, userinfo, hostPort, rest;
};
std::optional<AddressParts> SplitAddress(std::string_view text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return std::nullopt;
    AddressParts parts;
    parts.scheme = text.substr(0, schemeEnd);
    std::string_view after = text.substr(schemeEnd + 3);
    const auto authorityEnd = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, authorityEnd);
    parts.rest =
        authorityEnd == std::string_view::npos ? std::string_view() : after.substr(authorityEnd);
    // The last '@' ends the user part, so a password holding '@' stays whole in userinfo.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    parts.hostPort = authority;
    return parts;
}

bool IsSmtpAddress(std::string_view text) {
    const auto parts = SplitAddress(text);
    if (!parts || HasControl(text) || text.find(' ') != std::string_view::npos)
        return false;
    const std::string scheme = Lower(parts->scheme);
    // No credentials in the address, since user and password have keys of their own, and after the
    // host only a path.
    return (scheme == "smtp" || scheme == "smtps") && parts->userinfo.empty() &&
           IsHostPort(parts->hostPort) && (parts->rest.empty() || parts->rest.front() == '/');
}

bool IsMailList(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        std::string_view one = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!one.empty() && one.front() == ' ')
            one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ')
            one.remove_suffix(1);
        if (!IsMailAddress(one))
            return false;
        if (comma == std::string_view::npos)
            return true;
        start = comma + 1;
    }
}

// Query parameters whose values MaskAddress hides, in any letter case.
bool IsSecretParameter(std::string_view name) {
    const std::string lower = Lower(name);
    return lower == "access_token" || lower == "key" || lower == "token" || lower == "sign";
}

} // namespace

bool IsNotifyKey(std::string_view key) {
    return std::find(kNotifyKeys.begin(), kNotifyKeys.end(), key) != kNotifyKeys.end();
}

bool IsSecretKey(std::string_view key) {
    return key == kNotifyDingtalkSecretKey || key == kNotifyFeishuSecretKey ||
           key == kSmtpPasswordKey;
}

bool IsHttpAddress(std::string_view text) {
    if (HasControl(text) || text.find(' ') != std::string_view::npos)
        return false;
    const auto parts = SplitAddress(text);
    if (!parts)
        return false;
    const std::string scheme = Lower(parts->scheme);
    return (scheme == "http" || scheme == "https") && IsHostPort(parts->hostPort) &&
           (parts->rest.empty() || parts->rest.front() != '#');
}

bool IsMailAddress(std::string_view text) {
    if (text.empty() || text.size() > 254 || HasControl(text))
        return false;
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
        return false;
    // Nothing that would end or bend an envelope address or a header: blanks, brackets, quotes,
    // commas, semicolons.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            return c == ' ' || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' ||
                   c == '(' || c == ')' || c == '[' || c == ']' || c == '\\';
        }))
        return false;
    const std::string_view domain = text.substr(at + 1);
    // The domain must be a host name without a port: a ':' is refused, which also keeps out a
    // bracketed IPv6 address, and so is a trailing dot.
    return domain.find('@') == std::string_view::npos && domain.front() != '.' &&
           domain.back() != '.' && IsHostPort(domain) && domain.find(':') == std::string_view::npos;
}

bool ApplyNotifySetting(NotifySettings& settings, std::string_view key, std::string_view value) {
    // An empty value is accepted and clears the address.
    const auto address = [&](std::string& field) {
        if (!value.empty() && !IsHttpAddress(value))
            return false;
        field = std::string(value);
        return true;
    };
    // Any text without control bytes, the empty one included.
    const auto text = [&](std::string& field) {
        if (HasControl(value))
            return false;
        field = std::string(value);
        return true;
    };
    if (key == kNotifyWebhookKey)
        return address(settings.webhook);
    if (key == kNotifyDingtalkKey)
        return address(settings.dingtalk);
    if (key == kNotifyWecomKey)
        return address(settings.wecom);
    if (key == kNotifyFeishuKey)
        return address(settings.feishu);
    if (key == kNotifyDingtalkSecretKey)
        return text(settings.dingtalkSecret);
    if (key == kNotifyFeishuSecretKey)
        return text(settings.feishuSecret);
    if (key == kSmtpPasswordKey)
        return text(settings.smtpPassword);
    if (key == kSmtpUserKey)
        return text(settings.smtpUser);
    if (key == kNotifyEmailKey) {
        if (!value.empty() && !IsMailList(value))
            return false;
        settings.email = std::string(value);
        return true;
    }
    if (key == kSmtpFromKey) {
        if (!value.empty() && !IsMailAddress(value))
            return false;
        settings.smtpFrom = std::string(value);
        return true;
    }
    if (key == kSmtpUrlKey) {
        if (!value.empty() && !IsSmtpAddress(value))
            return false;
        settings.smtpUrl = std::string(value);
        return true;
    }
    // Only "required" or "none", in any case; unlike the texts above, an empty value is refused.
    if (key == kSmtpTlsKey) {
        const std::string lower = Lower(value);
        if (lower != "required" && lower != "none")
            return false;
        settings.smtpPlain = lower == "none";
        return true;
    }
    // Likewise only the three words; an empty value is refused.
    if (key == kNotifyOnKey) {
        const std::string lower = Lower(value);
        if (lower == "changes")
            settings.on = NotifyOn::Changes;
        else if (lower == "problems")
            settings.on = NotifyOn::Problems;
        else if (lower == "always")
            settings.on = NotifyOn::Always;
        else
            return false;
        return true;
    }
    // An unknown key is refused and nothing is changed.
    return false;
}

// The text ApplyNotifySetting would accept back for the key: fields as stored, the two keyword
// keys in their lower-case words; an unknown key gives an empty text.
std::string NotifySettingText(const NotifySettings& settings, std::string_view key) {
    if (key == kNotifyWebhookKey)
        return settings.webhook;
    if (key == kNotifyDingtalkKey)
        return settings.dingtalk;
    if (key == kNotifyDingtalkSecretKey)
        return settings.dingtalkSecret;
    if (key == kNotifyWecomKey)
        return settings.wecom;
    if (key == kNotifyFeishuKey)
        return settings.feishu;
    if (key == kNotifyFeishuSecretKey)
        return settings.feishuSecret;
    if (key == kNotifyEmailKey)
        return settings.email;
    if (key == kSmtpUrlKey)
        return settings.smtpUrl;
    if (key == kSmtpTlsKey)
        return settings.smtpPlain ? "none" : "required";
    if (key == kSmtpUserKey)
        return settings.smtpUser;
    if (key == kSmtpPasswordKey)
        return settings.smtpPassword;
    if (key == kSmtpFromKey)
        return settings.smtpFrom;
    // Any ending value other than Changes and Problems is written as "always".
    if (key == kNotifyOnKey)
        return settings.on == NotifyOn::Changes    ? "changes"
               : settings.on == NotifyOn::Problems ? "problems"
                                                   : "always";
    return {};
}

std::string NotifySettingShown(const NotifySettings& settings, std::string_view key) {
    const std::string text = NotifySettingText(settings, key);
    // A secret is never shown: "(set)" when it has a value, an empty text when not.
    if (IsSecretKey(key))
        return text.empty() ? std::string() : std::string(kSetShown);
    if (key == kNotifyWebhookKey || key == kNotifyDingtalkKey || key == kNotifyWecomKey ||
        key == kNotifyFeishuKey || key == kSmtpUrlKey)
        return MaskAddress(text);
    return text;
}

std::string MaskAddress(std::string_view address) {
    const auto parts = SplitAddress(address);
    std::string masked;
    // Without a scheme (a mistyped address) the whole is taken as a path and a query.
    std::string_view rest = address;
    if (parts) {
        masked = std::string(parts->scheme) + "://";
        if (!parts->userinfo.empty()) {
            // Only what follows the first ':' is hidden; the user name stays.
            const auto colon = parts->userinfo.find(':');
            masked += parts->userinfo.substr(0, colon);
            if (colon != std::string_view::npos)
                masked += ":" + std::string(kMask);
            masked += '@';
        }
        masked += parts->hostPort;
        rest = parts->rest;
    }
    const auto queryAt = rest.find('?');
    std::string_view path = rest.substr(0, queryAt);
    std::string_view query =
        queryAt == std::string_view::npos ? std::string_view() : rest.substr(queryAt + 1);
    // A robot token in the path: whatever follows /hook/.
    if (const auto hook = path.find("/hook/");
        hook != std::string_view::npos && hook + 6 < path.size()) {
        masked += path.substr(0, hook + 6);
        masked += kMask;
    } else {
        masked += path;
    }
    if (queryAt == std::string_view::npos)
        return masked;
    masked += '?';
    std::size_t start = 0;
    // Pairs are copied in order, each '&' kept, so empty pairs and pairs without '=' stay as they
    // were.
    for (bool first = true;; first = false) {
        const auto amp = query.find('&', start);
        const std::string_view pair = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!first)
            masked += '&';
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && IsSecretParameter(pair.substr(0, equals)))
            masked += std::string(pair.substr(0, equals + 1)) + std::string(kMask);
        else
            masked += pair;
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return masked;
}

// True when a secret key has a value or an address changes under MaskAddress, that is, carries a
// password, a hook token or a secret parameter; an empty address masks to itself and counts as
// none.
bool HoldsSecret(const NotifySettings& settings) {
    if (!settings.dingtalkSecret.empty() || !settings.feishuSecret.empty() ||
        !settings.smtpPassword.empty())
        return true;
    for (const std::string* address : {&settings.webhook, &settings.dingtalk, &settings.wecom,
                                       &settings.feishu, &settings.smtpUrl})
        if (MaskAddress(*address) != *address)
            return true;
    return false;
}

} // namespace ardentia
