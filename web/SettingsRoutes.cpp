// The settings (admin only): read and changed through the same checker and file as the desktop's
// 设置 dialog and korvane-cli config; secrets are answered as "(set)" and never sent back. The
// test notification goes to the channels the file sets.
#include "notify/NotifyAfterRun.h"
#include "settings/UserSettings.h"
#include "web/ApiJson.h"
#include "web/RouteHandlers.h"

#include <algorithm>

namespace ardentia::web {
namespace {

// Builds the 200 answer that both GET and PUT return. Every key of kSettingKeys appears in its own
// order, each in the form SettingShown gives for the loaded values. The problems array holds one
// message for each problem the load reported, and it is empty when there were none.
HttpResponse SettingsAnswer(const LoadedSettings& loaded) {
    Json answer = Json::object();
    Json& settings = answer["settings"] = Json::object();
    for (const std::string_view key : kSettingKeys)
        settings[std::string(key)] = SettingShown(loaded.values, key);
    Json& problems = answer["problems"] = Json::array();
    for (const SettingMessage& problem : loaded.problems)
        problems.push_back(problem.zh);
    return JsonAnswer(200, answer);
}

// Reads the file at the console config's settings path on each call, with DefaultUserSettings() as
// the base, so the Load at the end of PutSettings sees what SaveUserSettings has just written.
LoadedSettings Load(RouteCall& call) {
    return LoadUserSettings(call.console.config().settings, DefaultUserSettings());
}

} // namespace

HttpResponse GetSettings(RouteCall& call) {
    return SettingsAnswer(Load(call));
}

HttpResponse PutSettings(RouteCall& call) {
    // With allow_exceptions set to false, malformed text gives a discarded value instead of
    // throwing, so bad JSON and a body that is not an object (an array, a number) both end in the
    // same 400.
    const nlohmann::json body = nlohmann::json::parse(call.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ApiError{400, "请求内容须为 JSON 对象"};
    const LoadedSettings loaded = Load(call);
    // Accepted keys are applied to this copy one by one; loaded.values stays as read, so each key
    // can be compared with it later.
    UserSettings values = loaded.values;
    std::vector<std::string_view> keys;
    // Members are checked in body order. The first unknown key, wrong type or refused value throws
    // a 400 before anything is saved, so a body is applied whole or not at all.
    for (const auto& [name, value] : body.items()) {
        const auto key = std::find(kSettingKeys.begin(), kSettingKeys.end(), name);
        if (key == kSettingKeys.end())
            throw ApiError{400, "未知设置项：" + name};
        std::string text;
        if (value.is_string())
            text = value.get<std::string>();
        else if (value.is_number_integer())
            text = std::to_string(value.get<std::int64_t>());
        else
            throw ApiError{400, "设置项 " + name + " 的值须为文字或整数"};
        // What was answered in place of a secret comes back unchanged: the secret stays.
        const std::string shown = SettingShown(loaded.values, *key);
        // The skip needs the shown form to differ from the real text. For a plain setting whose
        // shown and real text are equal, sending back the same value still goes through
        // ApplySetting.
        if (shown != SettingText(loaded.values, *key) && text == shown)
            continue;
        // ApplySetting returns a problem only for a value it refuses; that problem's message
        // becomes the 400.
        if (const auto problem = ApplySetting(values, *key, text))
            throw ApiError{400, problem->zh};
        keys.push_back(*key);
    }
    // Only what changed is written, and what the file held wrong.
    std::vector<std::string_view> changed;
    // A key is written when its text changed, or when the load listed it as invalid, so re-sending
    // the same text for a bad entry still rewrites it. Keys absent from the body are never
    // written.
    for (const std::string_view key : keys)
        if (SettingText(values, key) != SettingText(loaded.values, key) ||
            std::find(loaded.invalidKeys.begin(), loaded.invalidKeys.end(), key) !=
                loaded.invalidKeys.end())
            changed.push_back(key);
    // A body that is empty, or whose values all equal the loaded ones, never touches the file.
    if (!changed.empty()) {
        try {
            SaveUserSettings(call.console.config().settings, values, changed);
        } catch (const SettingsFileError& error) {
            throw ApiError{500, error.message().zh};
        }
    }
    return SettingsAnswer(Load(call));
}

HttpResponse NotifyTest(RouteCall& call) {
    std::vector<NotifyChannel> chosen;
    // An empty body leaves chosen empty, and SendTestNotice is then given an empty list.
    if (!call.request.body.empty()) {
        const auto body = JsonBody(call.request, {"channels"});
        if (const auto it = body.find("channels"); it != body.end()) {
            if (!it->is_array())
                throw ApiError{400, "channels 须为渠道名的数组"};
            for (const auto& name : *it) {
                // A name that is not a string is refused the same way as an unknown name.
                const auto channel =
                    name.is_string() ? ChannelNamed(name.get<std::string>()) : std::nullopt;
                if (!channel)
                    throw ApiError{400, "渠道须为 webhook、dingtalk、wecom、feishu 或 email"};
                // A repeated name is kept once: ["email","email"] leaves a single entry in chosen.
                if (std::find(chosen.begin(), chosen.end(), *channel) == chosen.end())
                    chosen.push_back(*channel);
            }
        }
    }
    const LoadedSettings loaded = Load(call);
    // The request is refused only when no channel was chosen and the file configures none; an
    // explicit choice goes on even when the file sets no channel.
    if (chosen.empty() && ConfiguredChannels(loaded.values.notify).empty())
        throw ApiError{400, "尚未设置任何通知渠道"};
    Json answer = Json::object();
    Json& results = answer["results"] = Json::array();
    for (const ChannelResult& result : SendTestNotice(loaded.values.notify, chosen)) {
        Json item = Json::object();
        item["channel"] = ChannelName(result.channel);
        item["ok"] = result.ok;
        // reason is null for a channel that succeeded, and the failure text otherwise.
        item["reason"] = result.ok ? Json(nullptr) : Json(result.reasonZh);
        results.push_back(std::move(item));
    }
    return JsonAnswer(200, answer);
}

} // namespace ardentia::web
