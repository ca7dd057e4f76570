#pragma once
// The alerts after a run: to each channel that is set, when the rule notify_on asks for it, one
// message per channel; and the test message. The sending blocks its caller (up to a time-out and
// one retry per channel, the channels in parallel): a window calls it on a worker thread, after
// the run's results are stored.

#include "notify/NoticeMessage.h"
#include "notify/RunNotice.h"
#include "settings/NotifySettings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

enum class NotifyChannel { Webhook, Dingtalk, Wecom, Feishu, Email };

// webhook, dingtalk, wecom, feishu, email: the names korvane-cli takes.
std::string_view ChannelName(NotifyChannel channel);
// Webhook, 钉钉, 企业微信, 飞书, 邮件: the names the desktop program shows.
std::string_view ChannelShown(NotifyChannel channel);
std::optional<NotifyChannel> ChannelNamed(std::string_view name);

// The channels whose address is set, in the order above.
std::vector<NotifyChannel> ConfiguredChannels(const NotifySettings& settings);

struct ChannelResult {
    NotifyChannel channel = NotifyChannel::Webhook;
    bool ok = false;
    // Why it failed, without any secret (an address in it has its token masked).
    std::string reasonEn, reasonZh;
};

// "通知发送失败：<channel>：<reason>", the desktop's warning notice of a failed channel.
std::string FailureNotice(const ChannelResult& result);
// "notify: <channel>: <reason>", korvane-cli's line on standard error.
std::string FailureLine(const ChannelResult& result);

struct NotifyOptions {
    std::chrono::milliseconds timeout{10000};   // each attempt of a channel
    std::chrono::milliseconds retryPause{5000}; // before the one retry
    // Waits before the retry; empty: sleeps (cut short by cancel).
    std::function<void(std::chrono::milliseconds)> pause;
    // The time the signatures and the mail's date are taken from; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // Certificates to trust for TLS instead of the system's (a test's own); empty: the system's.
    std::string caFile;
    // Set from another thread: the sending is abandoned (the program is closing).
    const std::atomic<bool>* cancel = nullptr;
};

struct NotifyCallbacks {
    // A channel is done, ok or failed; called on the thread that sent it (any thread).
    std::function<void(const ChannelResult&)> channelDone;
};

// Whether the rule sends anything for this run: changes, a run in which a filing changed;
// problems, that or a run that went wrong; always, every run.
bool ShouldNotify(NotifyOn rule, const RunNotice& notice);

// What one channel is sent.
struct OutgoingNotice {
    NoticeText text;
    std::string webhookJson;
    NoticeText markdown; // the text for the markdown robots, outside texts escaped
};

// Sends message to one channel, with the time-out and the retry. Never throws.
ChannelResult SendToChannel(NotifyChannel channel, const NotifySettings& settings,
                            const OutgoingNotice& message, const NotifyOptions& options);

// After a run: when the rule asks for it, one message to each channel that is set, the channels
// in parallel; the results in channel order (none when nothing was to be sent).
std::vector<ChannelResult> NotifyAfterRun(const NotifySettings& settings, const RunNotice& notice,
                                          const NotifyOptions& options = {},
                                          const NotifyCallbacks& callbacks = {});

// The test message to the channels named (all that are set when none are named), whatever the
// rule. A named channel that is not set fails with that reason.
std::vector<ChannelResult> SendTestNotice(const NotifySettings& settings,
                                          const std::vector<NotifyChannel>& channels,
                                          const NotifyOptions& options = {},
                                          const NotifyCallbacks& callbacks = {});

// The current local time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(std::chrono::system_clock::time_point when);

} // namespace ardentia
