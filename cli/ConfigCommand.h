#pragma once
// korvane-cli config: the user's settings, shared with the desktop program, printed or changed
// with the same checks as the desktop program's settings dialog.

#include "settings/UserSettings.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace ardentia::cli {

// No key: every setting as a "key=value" line. A key alone: its value. Secrets show as "(set)" and
// addresses with their tokens masked. A key and a value: the value ("-": the first line of in) is
// checked and stored in file, the rest of the file kept; Error with the checker's
// message when it is not valid. current: the settings as loaded from file. key must be one of
// kSettingKeys.
void ConfigCommand(const std::filesystem::path& file, const UserSettings& current,
                   const std::optional<std::string>& key, const std::optional<std::string>& value,
                   std::istream& in, std::ostream& out);

} // namespace ardentia::cli
