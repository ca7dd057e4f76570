#pragma once
// What the handlers share: the JSON of a site and of a history row (the keys korvane-cli's
// list --json and history --json print), reading a JSON body and the query's numbers.

#include "store/SiteHistory.h"
#include "web/HttpMessage.h"
#include "web/Routes.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia::web {

class SiteSnapshot;

using Json = nlohmann::ordered_json;

// The thirteen columns of a site by name (id a number, no value null) and its query domain.
Json SiteJson(const SiteSnapshot& snapshot, std::size_t row);
Json HistoryJson(const HistoryEntry& entry);

// The body as a JSON object; ApiError 400 when it is not one, or holds a key not in allowed.
nlohmann::json JsonBody(const HttpRequest& request,
                        std::initializer_list<std::string_view> allowed);
// A member that must be a text when present; ApiError 400 otherwise.
std::optional<std::string> TextMember(const nlohmann::json& body, std::string_view key);

// A JSON answer; texts that are not UTF-8 are written with U+FFFD in place of the bad bytes.
HttpResponse JsonAnswer(int status, const Json& body);

// A whole number from least to most in decimal digits; ApiError 400 naming the parameter
// otherwise.
std::int64_t QueryNumber(std::string_view name, std::string_view text, std::int64_t least,
                         std::int64_t most);
// "1" or "true": true; "0", "false" or empty: false; ApiError 400 otherwise.
bool QueryFlag(std::string_view name, std::string_view text);
// A site's or token's id in the path; ApiError 404 (what) when it is not a number.
std::int64_t PathId(std::string_view text, std::string_view notFound);

// Seconds since 1970 of a local "YYYY-MM-DD HH:MM:SS"; nullopt when not of that form.
std::optional<std::int64_t> LocalTimeSeconds(std::string_view text);

} // namespace ardentia::web
