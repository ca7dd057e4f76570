#pragma once
// A request as the server hands it to the console and the answer the console gives back: plain
// values, so that everything behind the connection (security checks, routes, handlers) is written
// and tested without the HTTP library.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardentia::web {

// Largest header (request line and fields) and bodies the server takes.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
inline constexpr std::size_t kMaxImportBodyBytes = 64 * 1024 * 1024;

struct HttpRequest {
    std::string method;                                       // as sent: "GET", "POST", ...
    std::string target;                                       // as sent: "/api/v1/sites?limit=10"
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string peer;    // the client's address, without the port
    bool secure = false; // came over TLS

    // The value of the first header of that name (lower case); nullopt when absent.
    std::optional<std::string_view> header(std::string_view name) const;
    std::string_view path() const;  // the target up to "?"
    std::string_view query() const; // after "?"; empty without
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false; // close the connection once this answer is sent

    void setHeader(std::string_view name, std::string_view value);
    std::optional<std::string_view> header(std::string_view name) const; // any case
};

// The query's parameters, percent-decoded ("+" is a blank), in order. nullopt when an escape is
// malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query);
// Percent-decoding of a text; nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank);

// The headers every answer carries, whatever produced it: the content security policy,
// nosniff, the referrer policy.
void AddSecurityHeaders(HttpResponse& response);

// {"error": message} with that status, and the security headers.
HttpResponse ErrorResponse(int status, std::string_view message);
// A JSON body (already serialised) with that status.
HttpResponse JsonResponse(int status, std::string body);

// The reason phrase of a status, "Unknown" for one the console never sends.
std::string_view StatusReason(int status);

// The answers the connection itself gives when a request breaks a limit. Each closes the
// connection: nothing of the request reaches the console.
HttpResponse TimeoutResponse();        // 408: the header or the body came too slowly
HttpResponse HeaderTooLargeResponse(); // 431
HttpResponse BodyTooLargeResponse();   // 413
HttpResponse MalformedResponse();      // 400: not HTTP/1.1 the server can read

} // namespace ardentia::web
