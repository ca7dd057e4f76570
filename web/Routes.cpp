/*
 * Holds the console's fixed route table and matches a request's method and path against it.
 * MatchRoute walks every route in table order and tests each path with Matches. Each route whose
 * path fits adds its method to the Allow text. The first route whose method also fits, and whose
 * segment percent-decodes, becomes the chosen route, along with its decoded parameter. Routes
 * hands out the same table as a span, and RouteCall::queryValue reads the parsed query for
 * handlers.
 */
#include "web/Routes.h"

#include "web/RouteHandlers.h"

#include <array>

namespace ardentia::web {
namespace {

// Short names keep each row on one line; only the import route takes the larger body limit.
constexpr std::size_t kBody = kMaxBodyBytes;
constexpr std::size_t kImport = kMaxImportBodyBytes;

// Every route of the console. A run's routes (start, stop, progress, events) join this table
// with the run driver.
constexpr std::array kRoutes = {
    Route{"POST", "/api/v1/login", Access::Anyone, kBody, Login},
    Route{"POST", "/api/v1/logout", Access::Viewer, kBody, Logout},
    Route{"GET", "/api/v1/session", Access::Viewer, kBody, SessionInfo},

    Route{"GET", "/api/v1/sites", Access::Viewer, kBody, ListSites},
    Route{"POST", "/api/v1/sites", Access::Editor, kBody, AddSite},
    Route{"GET", "/api/v1/sites/{}", Access::Viewer, kBody, GetSite},
    Route{"PATCH", "/api/v1/sites/{}", Access::Editor, kBody, EditSite},
    Route{"DELETE", "/api/v1/sites/{}", Access::Editor, kBody, DeleteSite},
    Route{"POST", "/api/v1/import", Access::Editor, kImport, ImportSites},
    Route{"GET", "/api/v1/export.xlsx", Access::Viewer, kBody, ExportXlsx},
    Route{"GET", "/api/v1/export.xls", Access::Viewer, kBody, ExportXls},

    Route{"GET", "/api/v1/history", Access::Viewer, kBody, ListHistory},
    Route{"GET", "/api/v1/summary", Access::Viewer, kBody, Summary},
    Route{"GET", "/metrics", Access::Viewer, kBody, Metrics},

    Route{"GET", "/api/v1/settings", Access::Admin, kBody, GetSettings},
    Route{"PUT", "/api/v1/settings", Access::Admin, kBody, PutSettings},
    Route{"POST", "/api/v1/notify/test", Access::Admin, kBody, NotifyTest},

    Route{"GET", "/api/v1/users", Access::Admin, kBody, ListUsers},
    Route{"POST", "/api/v1/users", Access::Admin, kBody, AddUser},
    Route{"PATCH", "/api/v1/users/{}", Access::Admin, kBody, ChangeUser},
    Route{"DELETE", "/api/v1/users/{}", Access::Admin, kBody, DeleteUser},
    Route{"GET", "/api/v1/tokens", Access::Admin, kBody, ListTokens},
    Route{"POST", "/api/v1/tokens", Access::Admin, kBody, AddToken},
    Route{"DELETE", "/api/v1/tokens/{}", Access::Admin, kBody, RevokeToken},
};

// The "{}" segment of path under pattern; nullopt when path is not of that pattern.
std::optional<std::string_view> Matches(std::string_view pattern, std::string_view path) {
    constexpr std::string_view kAny = "{}";
    // A pattern that does not end in "{}" must equal the path exactly, and a match yields an empty
    // segment, so param stays empty for such routes.
    if (pattern.size() < kAny.size() || pattern.substr(pattern.size() - kAny.size()) != kAny)
        return pattern == path ? std::optional<std::string_view>(std::string_view()) : std::nullopt;
    const std::string_view prefix = pattern.substr(0, pattern.size() - kAny.size());
    // The path must be strictly longer than the prefix, so "/api/v1/sites/" does not match
    // "/api/v1/sites/{}", while "/api/v1/sites/7" gives "7".
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view segment = path.substr(prefix.size());
    // The placeholder takes exactly one segment: "/api/v1/sites/7/x" is refused.
    if (segment.find('/') != std::string_view::npos)
        return std::nullopt;
    return segment;
}

} // namespace

std::optional<std::string_view> RouteCall::queryValue(std::string_view name) const {
    // The first pair with that name wins and later repeats are never seen; a parameter given with
    // an empty value yields an empty view, not nullopt.
    for (const auto& [key, value] : query)
        if (key == name)
            return std::string_view(value);
    return std::nullopt;
}

std::span<const Route> Routes() {
    return kRoutes;
}

RouteMatch MatchRoute(std::string_view method, std::string_view path) {
    RouteMatch match;
    for (const Route& route : kRoutes) {
        const auto segment = Matches(route.path, path);
        if (!segment)
            continue;
        match.pathKnown = true;
        // Every route with a fitting path adds its method, whatever the request's method, so
        // "/api/v1/sites/7" builds "GET, PATCH, DELETE" for a 405.
        if (!match.allowed.empty())
            match.allowed += ", ";
        match.allowed += route.method;
        // Only the first route with both path and method is taken. When its segment fails to
        // decode, route stays null while pathKnown is true.
        if (route.method == method && !match.route) {
            const auto decoded = PercentDecode(*segment, false);
            if (!decoded)
                continue;
            match.route = &route;
            match.param = *decoded;
        }
    }
    return match;
}

} // namespace ardentia::web
