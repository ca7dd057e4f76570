/*
 * Sends a test notice over the named notification channels and prints one "name: ok" or "name:
 * failed: reason" line per result. It returns exit status 1 when any channel failed. Names that
 * ChannelNamed does not know are skipped, and repeated names are sent once.
 */
#include "cli/NotifyCommand.h"

#include "notify/NotifyAfterRun.h"
#include "text/Error.h"

namespace ardentia::cli {

int NotifyTestCommand(const UserSettings& settings, const std::vector<std::string>& channels,
                      std::ostream& out) {
    std::vector<NotifyChannel> chosen;
    for (const std::string& name : channels)
        if (const auto channel = ChannelNamed(name);
            channel && std::find(chosen.begin(), chosen.end(), *channel) == chosen.end())
            chosen.push_back(*channel);
    // An Error only when no known channel was named and none is configured in the settings.
    if (chosen.empty() && ConfiguredChannels(settings.notify).empty())
        throw Error("no notification channel is set (notify_webhook, notify_dingtalk, "
                    "notify_wecom, notify_feishu, notify_email)");
    int status = 0;
    for (const ChannelResult& result : SendTestNotice(settings.notify, chosen)) {
        out << ChannelName(result.channel) << ": "
            << (result.ok ? std::string("ok") : "failed: " + result.reasonEn) << '\n';
        if (!result.ok)
            status = 1;
    }
    return status;
}

} // namespace ardentia::cli
