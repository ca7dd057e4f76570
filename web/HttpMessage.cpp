/*
 * Message helpers for the console. They read request headers and split the target, set response
 * headers and percent-decode and parse query strings. They also build JSON error bodies, add the
 * security headers and name status codes. Canned responses for requests that could not be read are
 * marked to close the connection.
 */
#include "web/HttpMessage.h"
#include "text/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace ardentia::web {
namespace {

std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

HttpResponse Closing(HttpResponse response) {
    response.close = true;
    return response;
}

} // namespace

// Names compare case-sensitively, unlike a response's; callers pass lowercase names such as
// "host".
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return std::string_view(value);
    return std::nullopt;
}

std::string_view HttpRequest::path() const {
    // Everything before the first '?', or the whole target when it has none.
    const std::string_view all = target;
    return all.substr(0, all.find('?'));
}

std::string_view HttpRequest::query() const {
    const std::string_view all = target;
    const auto mark = all.find('?');
    // Empty both when there is no '?' and when the target ends in one.
    return mark == std::string_view::npos ? std::string_view() : all.substr(mark + 1);
}

void HttpResponse::setHeader(std::string_view name, std::string_view value) {
    // Case-insensitive replacement, so setting a header twice keeps one entry in its first place.
    for (auto& [key, existing] : headers) {
        if (EqualsIgnoringAsciiCase(key, name)) {
            existing = std::string(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringAsciiCase(key, name))
            return std::string_view(value);
    return std::nullopt;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters: "%4" or a trailing "%" gives nullopt.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%41" gives 4 × 16 + 1 = 65, "A"; any decoded byte, zero included, is kept.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::size_t start = 0;
    while (start < query.size()) {
        // find returns npos for the last part, which min turns into the end of the query.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view part = query.substr(start, end - start);
        // Empty parts, as in "a&&b" or a trailing '&', are skipped.
        start = end + 1;
        if (part.empty())
            continue;
        // Only the first '=' splits: "a=b=c" gives ("a", "b=c"); "flag" with none gives ("flag",
        // "").
        const auto equals = part.find('=');
        auto name = PercentDecode(part.substr(0, equals), true);
        auto value = PercentDecode(
            equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1), true);
        // One bad escape in any name or value rejects the whole query.
        if (!name || !value)
            return std::nullopt;
        parameters.emplace_back(std::move(*name), std::move(*value));
    }
    return parameters;
}

void AddSecurityHeaders(HttpResponse& response) {
    response.setHeader("Content-Security-Policy",
                       "default-src 'self'; object-src 'none'; frame-ancestors 'none'; "
                       "form-action 'self'");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "same-origin");
}

HttpResponse JsonResponse(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    // no-store keeps browsers and proxies from caching the JSON.
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    response.setHeader("Cache-Control", "no-store");
    // Console::handle adds these again; setHeader replaces, so nothing is doubled.
    AddSecurityHeaders(response);
    return response;
}

HttpResponse ErrorResponse(int status, std::string_view message) {
    return JsonResponse(status, "{\"error\":" + JsonQuoted(message) + "}");
}

std::string_view StatusReason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed get "Unknown" as their reason text.
        return "Unknown";
    }
}

HttpResponse TimeoutResponse() {
    // Marked to close, so the connection is not reused after this answer.
    return Closing(ErrorResponse(408, "请求未在时限内送达"));
}

HttpResponse HeaderTooLargeResponse() {
    return Closing(ErrorResponse(431, "请求头超过 16 KiB"));
}

HttpResponse BodyTooLargeResponse() {
    return Closing(ErrorResponse(413, "请求内容过大"));
}

HttpResponse MalformedResponse() {
    return Closing(ErrorResponse(400, "无法识别的 HTTP 请求"));
}

} // namespace ardentia::web
