#pragma once
// The console's routes, declared once in one table with the method, the role each needs and the
// largest body it takes, so that what a role may do is read off the table (Routes.cpp).

#include "web/Console.h"
#include "web/HttpMessage.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardentia::web {

enum class Access {
    Anyone, // no login (the login itself)
    Viewer,
    Editor,
    Admin,
};

// What a handler is given: the request that passed the checks, who sent it, the path's last
// segment where the route has one ("{}"), and the query's parameters.
struct RouteCall {
    Console& console;
    const HttpRequest& request;
    const Principal* principal; // null only on Anyone routes
    std::string param;
    std::vector<std::pair<std::string, std::string>> query;

    // The value of a query parameter; nullopt when absent.
    std::optional<std::string_view> queryValue(std::string_view name) const;
};

using RouteHandler = HttpResponse (*)(RouteCall& call);

struct Route {
    std::string_view method;
    std::string_view path; // a last segment "{}" takes any one segment
    Access access;
    std::size_t bodyLimit;
    RouteHandler handler;
};

std::span<const Route> Routes();

struct RouteMatch {
    const Route* route = nullptr; // nullptr: no route for this method
    bool pathKnown = false;       // some route has this path
    std::string param;            // the "{}" segment, percent-decoded
    std::string allowed;          // the methods of the path, for 405's Allow
};
RouteMatch MatchRoute(std::string_view method, std::string_view path);

// What a handler throws to answer with an error: {"error": message} with the status.
struct ApiError {
    int status;
    std::string message;
};

} // namespace ardentia::web
