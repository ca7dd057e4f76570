#pragma once
// korvane-cli notify --test: the test message to the alert channels that are set, each result on
// a line.

#include "settings/UserSettings.h"

#include <ostream>
#include <string>
#include <vector>

namespace ardentia::cli {

// Sends the test message to the channels named (webhook, dingtalk, wecom, feishu, email; all that
// are set when none are named) and prints "CHANNEL: ok" or "CHANNEL: failed: REASON" for each.
// Returns 0 when every one succeeded, 1 otherwise. Error when no channel is set.
int NotifyTestCommand(const UserSettings& settings, const std::vector<std::string>& channels,
                      std::ostream& out);

} // namespace ardentia::cli
