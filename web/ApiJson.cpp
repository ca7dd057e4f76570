/*
 * Turns store rows into ordered JSON for the API, and reads what a request brings: the JSON body,
 * query parameters, path ids and local times. A bad input throws ApiError with an HTTP status and
 * a Chinese message. JsonAnswer then serializes a reply and wraps it in a JSON response.
 */
#include "web/ApiJson.h"

#include "store/SiteSchema.h"
#include "web/SiteCatalog.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace ardentia::web {

Json SiteJson(const SiteSnapshot& snapshot, std::size_t row) {
    Json site = Json::object();
    for (int c = 0; c < kCatalogColumns; ++c) {
        const auto value = snapshot.value(row, c);
        const std::string name(CatalogColumnName(c));
        // Column 0 is written as the snapshot's numeric id. Every other column is a string, or
        // null when it has no value.
        if (c == 0)
            site[name] = snapshot.id(row);
        else if (!value)
            site[name] = nullptr;
        else
            site[name] = std::string(*value);
    }
    return site;
}

Json HistoryJson(const HistoryEntry& entry) {
    Json row = Json::object();
    const auto text = [](const OptionalText& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    // Json is ordered_json, so the keys come out in the order they are set here.
    row["id"] = entry.siteId;
    row["checked_at"] = entry.checkedAt;
    row["outcome"] = entry.outcome;
    row["is_register"] = text(entry.isRegister);
    row["licence_no"] = text(entry.licenceNo);
    row["sponsor"] = text(entry.sponsor);
    row["sitename_ba"] = text(entry.sitenameBa);
    row["siteurl_ba"] = text(entry.siteurlBa);
    row["siteIP"] = text(entry.siteIP);
    row["siteAddr"] = text(entry.siteAddr);
    row["changed"] = entry.changed;
    row["domain"] = text(entry.domain);
    return row;
}

nlohmann::json JsonBody(const HttpRequest& request,
                        std::initializer_list<std::string_view> allowed) {
    // Passing false turns off exceptions, so text that is not JSON comes back as a discarded value
    // instead of throwing.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ApiError{400, "请求内容须为 JSON 对象"};
    // Any key outside allowed refuses the whole body, and the error names the first such key
    // found.
    for (const auto& [key, value] : body.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            throw ApiError{400, "未知字段：" + key};
    return body;
}

std::optional<std::string> TextMember(const nlohmann::json& body, std::string_view key) {
    const auto it = body.find(std::string(key));
    // A key that is missing and a key that is null both read as absent.
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError{400, "字段 " + std::string(key) + " 须为文字"};
    return it->get<std::string>();
}

HttpResponse JsonAnswer(int status, const Json& body) {
    return JsonResponse(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::int64_t QueryNumber(std::string_view name, std::string_view text, std::int64_t least,
                         std::int64_t most) {
    std::int64_t value = 0;
    // The digits test refuses a sign, blanks and empty text, which from_chars alone would accept
    // or pass on. A value too large for int64 makes from_chars report out-of-range. For example,
    // "0012" gives 12.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || error != std::errc{} || end != text.data() + text.size() || value < least ||
        value > most)
        throw ApiError{400, "参数 " + std::string(name) + " 须为 " + std::to_string(least) +
                                " 到 " + std::to_string(most) + " 之间的整数"};
    return value;
}

bool QueryFlag(std::string_view name, std::string_view text) {
    if (text == "1" || text == "true")
        return true;
    if (text.empty() || text == "0" || text == "false")
        return false;
    throw ApiError{400, "参数 " + std::string(name) + " 须为 1 或 0"};
}

std::int64_t PathId(std::string_view text, std::string_view notFound) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading '-', so it is refused here. Overflow and trailing text also
    // answer 404 and not 400, as a missing id does.
    if (text.empty() || text.front() == '-' || error != std::errc{} ||
        end != text.data() + text.size())
        throw ApiError{404, std::string(notFound)};
    return value;
}

std::optional<std::int64_t> LocalTimeSeconds(std::string_view text) {
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The text must be exactly 19 characters. The trailing %c must stay unfilled, so sscanf
    // returns 6 only when nothing follows the seconds.
    if (text.size() != 19 || std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c",
                                         &year, &month, &day, &hour, &minute, &second, &tail) != 6)
        return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime work out by itself whether daylight saving time applies to that local time.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

} // namespace ardentia::web
