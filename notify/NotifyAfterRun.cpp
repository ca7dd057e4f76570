/*
 * Sends a run's notice, or the test message, to each chosen channel. The texts are composed once
 * into an OutgoingNotice. SendToAll then starts one thread per channel, and each thread runs
 * SendToChannel: one attempt and, when that failure is marked for retry and nothing is cancelled,
 * a pause and one more. An attempt either posts JSON shaped for the webhook or a robot (signed
 * when a secret is set) or hands a mail job to SendMail, and is judged in turn by the transfer,
 * the HTTP status and a robot's JSON answer. Settings, message and options are shared read-only by
 * all threads, and every reason is scrubbed of addresses and secrets before it leaves.
 */
#include "notify/NotifyAfterRun.h"

#include "notify/MailMessage.h"
#include "notify/NotifyTransport.h"
#include "notify/RobotSigning.h"

#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

namespace ardentia {
namespace {

// The robots' limits on a message's text, in bytes. WeCom's markdown takes 4,096; DingTalk's
// markdown text 20,000; Feishu's whole request 20 KB, which leaves this much for the text.
constexpr std::size_t kWecomMostBytes = 4096;
// Each limit is applied by CutUtf8 to the text alone, so the JSON around it is not counted.
constexpr std::size_t kDingtalkMostBytes = 20000;
constexpr std::size_t kFeishuMostBytes = 18000;

// The fixed order ConfiguredChannels and ChannelNamed walk; NotifyAfterRun's results follow it.
constexpr std::array<NotifyChannel, 5> kChannels = {NotifyChannel::Webhook, NotifyChannel::Dingtalk,
                                                    NotifyChannel::Wecom, NotifyChannel::Feishu,
                                                    NotifyChannel::Email};

// A set options.now makes the robots' signatures and the mail's date use a given time.
std::chrono::system_clock::time_point Now(const NotifyOptions& options) {
    return options.now ? options.now() : std::chrono::system_clock::now();
}

bool Cancelled(const NotifyOptions& options) {
    return options.cancel && options.cancel->load();
}

// Without a pause hook it sleeps in steps of at most 100 ms, so a cancel set from another thread
// ends the wait within about that long; the default 5,000 ms pause checks the flag some 50 times.
void Pause(const NotifyOptions& options, std::chrono::milliseconds pause) {
    if (options.pause)
        return options.pause(pause);
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!Cancelled(options) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(100), until - std::chrono::steady_clock::now()));
}

// For Email this is the recipient list, not the SMTP server, so the mail channel counts as set as
// soon as notify_email holds text.
const std::string& AddressOf(NotifyChannel channel, const NotifySettings& settings) {
    switch (channel) {
    case NotifyChannel::Webhook:
        return settings.webhook;
    case NotifyChannel::Dingtalk:
        return settings.dingtalk;
    case NotifyChannel::Wecom:
        return settings.wecom;
    case NotifyChannel::Feishu:
        return settings.feishu;
    case NotifyChannel::Email:
        return settings.email;
    }
    // Reached only for a value outside the enum; it falls back to the webhook's field.
    return settings.webhook;
}

// Every text that gives access, as it might turn up in a reason.
std::vector<std::pair<std::string, std::string>> SecretsOf(const NotifySettings& settings) {
    // Addresses are replaced by their masked form, so a reason still tells which server it was;
    // the signing secrets and the SMTP password become three stars.
    std::vector<std::pair<std::string, std::string>> secrets;
    for (const std::string* address : {&settings.webhook, &settings.dingtalk, &settings.wecom,
                                       &settings.feishu, &settings.smtpUrl})
        if (!address->empty())
            secrets.emplace_back(*address, MaskAddress(*address));
    for (const std::string* secret :
         {&settings.dingtalkSecret, &settings.feishuSecret, &settings.smtpPassword})
        if (secret->size() >= 1)
            secrets.emplace_back(*secret, "***");
    return secrets;
}

// Each secret is replaced wherever it occurs; the search resumes after the inserted mask, so a
// mask is never searched again for the same secret. Addresses are handled before the other
// secrets, in SecretsOf's order.
std::string Scrubbed(std::string text, const NotifySettings& settings) {
    for (const auto& [secret, mask] : SecretsOf(settings)) {
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
        }
    }
    return text;
}

// One try's outcome, with reasons in English for the command line and in Chinese for the desktop.
struct Attempt {
    bool ok = false;
    bool retry = false; // a connection failure, HTTP 429 or 5xx
    std::string reasonEn, reasonZh;
};

Attempt Failed(std::string en, std::string zh, bool retry = false) {
    return {false, retry, std::move(en), std::move(zh)};
}

// Judges the transport only: a completed transfer is ok even with an error status, which
// FromStatus judges next. A refused or unresolved connection is marked for retry; a time-out only
// when Perform also set connectFailed, that is, when no connection was made; any other failure is
// not retried.
Attempt FromTransfer(const TransferResult& transfer, const std::string& shownAddress) {
    if (!transfer.done) {
        if (transfer.timedOut)
            return Failed("no answer within the time-out from " + shownAddress + " (" +
                              transfer.error + ")",
                          "等待 " + shownAddress + " 应答超时", transfer.connectFailed);
        if (transfer.connectFailed)
            return Failed("cannot connect to " + shownAddress + ": " + transfer.error,
                          "无法连接 " + shownAddress + "（" + transfer.error + "）", true);
        return Failed(shownAddress + ": " + transfer.error, shownAddress + "：" + transfer.error);
    }
    return {true, false, {}, {}};
}

// An HTTP answer: 2xx is taken; 429 and 5xx are tried once more.
Attempt FromStatus(long status, const std::string& shownAddress) {
    if (status >= 200 && status < 300)
        return {true, false, {}, {}};
    // For example 503 gives "host answered HTTP 503" and a retry, while 404 fails at once.
    const std::string code = "HTTP " + std::to_string(status);
    return Failed(shownAddress + " answered " + code, shownAddress + " 返回 " + code,
                  status == 429 || status >= 500);
}

// A robot's JSON answer: a non-zero errcode (DingTalk, WeCom) or code (Feishu) is a failure.
Attempt FromRobotAnswer(const std::string& body) {
    // Parsed without exceptions: a body that is not JSON becomes a discarded value rather than
    // throwing.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return Failed("the robot's answer is not JSON", "机器人的应答不是 JSON");
    // The first of the three keys present with a non-zero integer decides. A key that is missing,
    // zero or not an integer is passed over, so an answer with none of them counts as accepted.
    for (const char* key : {"errcode", "code", "StatusCode"}) {
        const auto field = answer.find(key);
        if (field == answer.end() || !field->is_number_integer() || field->get<long long>() == 0)
            continue;
        std::string message;
        // The last of the three text keys that is present and a string gives the message.
        for (const char* text : {"errmsg", "msg", "StatusMessage"})
            if (const auto found = answer.find(text); found != answer.end() && found->is_string())
                message = found->get<std::string>();
        const std::string what = std::string(key) + " " + std::to_string(field->get<long long>()) +
                                 (message.empty() ? std::string() : ": " + message);
        return Failed("the robot refused the message (" + what + ")",
                      "机器人拒绝了消息（" + what + "）");
    }
    return {true, false, {}, {}};
}

// Builds the body each channel expects and posts it. A DingTalk address gets its signature
// appended when a secret is set. Then the transfer, the status and, for robots, the JSON answer
// are checked, the first failure ending the check.
Attempt PostOnce(NotifyChannel channel, const NotifySettings& settings,
                 const OutgoingNotice& message, const NotifyOptions& options) {
    const TransferLimits limits{options.timeout, options.caFile, options.cancel};
    // The time is read once, so a signature and its timestamp come from the same instant.
    const auto now = Now(options);
    std::string address = AddressOf(channel, settings);
    // Masked before any signature is appended, so reasons show neither the token nor the signed
    // query.
    const std::string shown = MaskAddress(address);
    std::string body;
    switch (channel) {
    case NotifyChannel::Webhook:
        body = message.webhookJson;
        break;
    case NotifyChannel::Dingtalk: {
        nlohmann::ordered_json json;
        json["msgtype"] = "markdown";
        json["markdown"] = {
            {"title", message.text.title},
            {"text", CutUtf8(MarkdownText(message.markdown, "\n\n"), kDingtalkMostBytes)}};
        // The replace handler turns invalid UTF-8 from outside texts into U+FFFD instead of
        // throwing.
        body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!settings.dingtalkSecret.empty()) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
            address = DingtalkSignedAddress(address, ms.count(), settings.dingtalkSecret);
        }
        break;
    }
    case NotifyChannel::Wecom: {
        nlohmann::ordered_json json;
        json["msgtype"] = "markdown";
        // WeCom's body carries no separate title: the title is only the heading inside the
        // content.
        json["markdown"] = {
            {"content", CutUtf8(MarkdownText(message.markdown, "\n"), kWecomMostBytes)}};
        body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    case NotifyChannel::Feishu: {
        nlohmann::ordered_json json;
        // Feishu's signature goes into the body with a timestamp in seconds, as a string.
        if (!settings.feishuSecret.empty()) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            json["timestamp"] = std::to_string(seconds);
            json["sign"] = FeishuSign(seconds, settings.feishuSecret);
        }
        json["msg_type"] = "text";
        // Feishu gets plain text, so the unescaped text is used rather than the markdown form.
        json["content"] = {{"text", CutUtf8(PlainText(message.text), kFeishuMostBytes)}};
        body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    // Not reached: SendOnce sends mail through MailOnce. The case keeps the switch complete, and
    // body stays empty.
    case NotifyChannel::Email:
        break;
    }
    const TransferResult transfer = PostJson(address, body, limits);
    Attempt attempt = FromTransfer(transfer, shown);
    if (!attempt.ok)
        return attempt;
    attempt = FromStatus(transfer.status, shown);
    // The webhook's answer body is not read; a robot can answer 200 and still refuse the message
    // in its JSON.
    if (!attempt.ok || channel == NotifyChannel::Webhook)
        return attempt;
    return FromRobotAnswer(transfer.body);
}

// Whether the server's address is this machine's: only a literal loopback address (127.0.0.0/8,
// ::1) or "localhost", which libcurl itself takes to be the loopback address. A name is never
// taken on its looks: "127.example.com" can resolve anywhere.
bool IsLoopbackUrl(std::string_view url) {
    const auto start = url.find("://");
    // Keeps what follows the scheme up to a path, query or fragment, then drops any user:password@
    // before the host; rfind takes the last @.
    std::string_view host = url.substr(start == std::string_view::npos ? 0 : start + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    // A bracketed IPv6 literal such as [::1]:25 is parsed between the brackets; the port after
    // them is ignored.
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string literal(host.substr(1, close - 1));
        in6_addr address{};
        return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&address);
    }
    host = host.substr(0, host.find(':'));
    std::string name(host);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost")
        return true;
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

// Checks the settings before any connection: server, sender (smtp_from, or the user name when it
// is a mail address) and recipients. Each missing one fails without a retry.
Attempt MailOnce(const NotifySettings& settings, const OutgoingNotice& message,
                 const NotifyOptions& options) {
    if (settings.smtpUrl.empty())
        return Failed("smtp_url is not set", "未设置 SMTP 服务器（smtp_url）");
    std::string from = settings.smtpFrom;
    if (from.empty() && IsMailAddress(settings.smtpUser))
        from = settings.smtpUser;
    if (from.empty())
        return Failed("smtp_from is not set", "未设置发件人（smtp_from）");
    const std::vector<std::string> to = SplitRecipients(settings.email);
    if (to.empty())
        return Failed("notify_email holds no address", "未设置收件人（notify_email）");
    // An smtps: address has TLS from the start, so smtp_tls = none does not apply to it. The
    // scheme is matched in all-lower or all-upper case.
    const bool implicitTls =
        settings.smtpUrl.size() >= 6 && (settings.smtpUrl.compare(0, 6, "smtps:") == 0 ||
                                         settings.smtpUrl.compare(0, 6, "SMTPS:") == 0);
    const bool plain = settings.smtpPlain && !implicitTls;
    // The password goes over a plain connection to this machine only.
    if (plain && (!settings.smtpUser.empty() || !settings.smtpPassword.empty()) &&
        !IsLoopbackUrl(settings.smtpUrl))
        return Failed("smtp_tls = none: the SMTP password is not sent over a plain connection to "
                      "another machine",
                      "smtp_tls = none 时不会通过未加密的连接把 SMTP 密码发送到其他机器");

    MailJob job;
    job.url = settings.smtpUrl;
    job.plain = plain;
    job.user = settings.smtpUser;
    job.password = settings.smtpPassword;
    job.from = from;
    job.to = to;
    // The mail carries the plain text, built with the date from Now.
    job.message = MailMessage(from, to, message.text.title, PlainText(message.text), Now(options));
    const TransferResult transfer =
        SendMail(job, TransferLimits{options.timeout, options.caFile, options.cancel});
    if (transfer.done)
        return {true, false, {}, {}};
    const std::string shown = MaskAddress(settings.smtpUrl);
    Attempt attempt = FromTransfer(transfer, shown);
    // A connection that got an SMTP reply of 400 or more reports the server's code with libcurl's
    // message instead of the transport reason. Failed's default leaves it unretried.
    if (!transfer.connectFailed && !transfer.timedOut && transfer.status >= 400) {
        const std::string code = std::to_string(transfer.status);
        attempt = Failed(
            "the mail server " + shown + " refused the mail (" + code + ": " + transfer.error + ")",
            "邮件服务器 " + shown + " 拒绝了邮件（" + code + "：" + transfer.error + "）");
    }
    return attempt;
}

// Turns any std::exception, such as bad_alloc from a header list, into a failure without retry, so
// SendToChannel returns a result instead of throwing.
Attempt SendOnce(NotifyChannel channel, const NotifySettings& settings,
                 const OutgoingNotice& message, const NotifyOptions& options) {
    try {
        if (channel == NotifyChannel::Email)
            return MailOnce(settings, message, options);
        return PostOnce(channel, settings, message, options);
    } catch (const std::exception& error) {
        return Failed(error.what(), error.what());
    }
}

// One thread per channel, every one joined before returning, so the references the threads capture
// stay valid. Each writes only results[i], which needs no lock. channelDone may run on several
// threads at once.
std::vector<ChannelResult> SendToAll(const NotifySettings& settings,
                                     const std::vector<NotifyChannel>& channels,
                                     const OutgoingNotice& message, const NotifyOptions& options,
                                     const NotifyCallbacks& callbacks) {
    std::vector<ChannelResult> results(channels.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < channels.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = SendToChannel(channels[i], settings, message, options);
            if (callbacks.channelDone)
                callbacks.channelDone(results[i]);
        });
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

} // namespace

std::string_view ChannelName(NotifyChannel channel) {
    switch (channel) {
    case NotifyChannel::Webhook:
        return "webhook";
    case NotifyChannel::Dingtalk:
        return "dingtalk";
    case NotifyChannel::Wecom:
        return "wecom";
    case NotifyChannel::Feishu:
        return "feishu";
    case NotifyChannel::Email:
        return "email";
    }
    return "webhook";
}

std::string_view ChannelShown(NotifyChannel channel) {
    switch (channel) {
    case NotifyChannel::Webhook:
        return "Webhook";
    case NotifyChannel::Dingtalk:
        return "钉钉";
    case NotifyChannel::Wecom:
        return "企业微信";
    case NotifyChannel::Feishu:
        return "飞书";
    case NotifyChannel::Email:
        return "邮件";
    }
    return "Webhook";
}

// An exact, case-sensitive match against the lower-case names; an unknown name gives nullopt.
std::optional<NotifyChannel> ChannelNamed(std::string_view name) {
    for (const NotifyChannel channel : kChannels)
        if (ChannelName(channel) == name)
            return channel;
    return std::nullopt;
}

// A channel counts when its field is non-empty. Mail with recipients but no smtp_url is still
// listed and then fails in MailOnce with that reason.
std::vector<NotifyChannel> ConfiguredChannels(const NotifySettings& settings) {
    std::vector<NotifyChannel> channels;
    for (const NotifyChannel channel : kChannels)
        if (!AddressOf(channel, settings).empty())
            channels.push_back(channel);
    return channels;
}

std::string FailureNotice(const ChannelResult& result) {
    return "通知发送失败：" + std::string(ChannelShown(result.channel)) + "：" + result.reasonZh;
}

std::string FailureLine(const ChannelResult& result) {
    return "notify: " + std::string(ChannelName(result.channel)) + ": " + result.reasonEn;
}

// Problems relies on ProblemText, which is non-empty only when the run went wrong.
bool ShouldNotify(NotifyOn rule, const RunNotice& notice) {
    switch (rule) {
    case NotifyOn::Changes:
        return !notice.changes.empty();
    case NotifyOn::Problems:
        return !notice.changes.empty() || !ProblemText(notice).empty();
    case NotifyOn::Always:
        return true;
    }
    return false;
}

// An unset channel fails at once, without a connection; this is how a named but unset channel in
// SendTestNotice gets its reason. Otherwise there are at most two attempts, the second only when
// the first is marked for retry and cancel is clear both before and after the pause.
ChannelResult SendToChannel(NotifyChannel channel, const NotifySettings& settings,
                            const OutgoingNotice& message, const NotifyOptions& options) {
    ChannelResult result;
    result.channel = channel;
    if (AddressOf(channel, settings).empty()) {
        result.reasonEn = std::string(ChannelName(channel)) + " is not set";
        result.reasonZh = "未设置";
        return result;
    }
    Attempt attempt = SendOnce(channel, settings, message, options);
    if (!attempt.ok && attempt.retry && !Cancelled(options)) {
        Pause(options, options.retryPause);
        if (!Cancelled(options))
            attempt = SendOnce(channel, settings, message, options);
    }
    // Scrubbed here, so the secrets leave both languages, including texts that come from
    // exceptions and from libcurl.
    result.ok = attempt.ok;
    result.reasonEn = Scrubbed(attempt.reasonEn, settings);
    result.reasonZh = Scrubbed(attempt.reasonZh, settings);
    return result;
}

std::vector<ChannelResult> NotifyAfterRun(const NotifySettings& settings, const RunNotice& notice,
                                          const NotifyOptions& options,
                                          const NotifyCallbacks& callbacks) {
    if (!ShouldNotify(settings.on, notice))
        return {};
    // All three forms are composed once, and every channel is sent the same message.
    const OutgoingNotice message{ComposeNotice(notice), WebhookJson(notice),
                                 ComposeNotice(notice, NoticeStyle::Markdown)};
    return SendToAll(settings, ConfiguredChannels(settings), message, options, callbacks);
}

std::vector<ChannelResult> SendTestNotice(const NotifySettings& settings,
                                          const std::vector<NotifyChannel>& channels,
                                          const NotifyOptions& options,
                                          const NotifyCallbacks& callbacks) {
    // The notice is empty apart from its times, so the webhook JSON carries no changes and no
    // problem, only "test": true.
    const std::string now = LocalTimeText(Now(options));
    RunNotice notice;
    notice.startedAt = notice.endedAt = now;
    // The markdown form is the same test text, unescaped.
    const OutgoingNotice message{ComposeTestNotice(now), WebhookJson(notice, true),
                                 ComposeTestNotice(now)};
    return SendToAll(settings, channels.empty() ? ConfiguredChannels(settings) : channels, message,
                     options, callbacks);
}

// localtime_r keeps the conversion from sharing static state between the sending threads; the 19
// characters and the terminator fit the 32-byte buffer.
std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace ardentia
