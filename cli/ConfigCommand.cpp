#include "cli/ConfigCommand.h"

#include "text/Error.h"

namespace ardentia::cli {

void ConfigCommand(const std::filesystem::path& file, const UserSettings& current,
                   const std::optional<std::string>& key, const std::optional<std::string>& value,
                   std::ostream& out) {
    if (!key) {
        for (const std::string_view name : kSettingKeys)
            out << name << '=' << SettingText(current, name) << '\n';
        return;
    }
    if (!value) {
        // The value alone, for scripts: $(korvane-cli config delay_ms).
        out << SettingText(current, *key) << '\n';
        return;
    }
    UserSettings changed = current;
    if (const auto problem = ApplySetting(changed, *key, *value))
        throw Error(problem->en);
    SaveUserSettings(file, changed, {*key});
}

} // namespace ardentia::cli
