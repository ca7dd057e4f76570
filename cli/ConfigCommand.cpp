#include "cli/ConfigCommand.h"

#include "text/Error.h"

#include <istream>

namespace ardentia::cli {

void ConfigCommand(const std::filesystem::path& file, const UserSettings& current,
                   const std::optional<std::string>& key, const std::optional<std::string>& value,
                   std::istream& in, std::ostream& out) {
    if (!key) {
        for (const std::string_view name : kSettingKeys)
            out << name << '=' << SettingShown(current, name) << '\n';
        return;
    }
    if (!value) {
        // The value alone, for scripts: $(korvane-cli config delay_ms).
        out << SettingShown(current, *key) << '\n';
        return;
    }
    std::string text = *value;
    // "-": the value is the first line of standard input, so that a secret need not stand on
    // the command line (where other users may see it).
    if (text == "-") {
        if (!std::getline(in, text))
            text.clear();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    UserSettings changed = current;
    if (const auto problem = ApplySetting(changed, *key, text))
        throw Error(problem->en);
    SaveUserSettings(file, changed, {*key});
}

} // namespace ardentia::cli
