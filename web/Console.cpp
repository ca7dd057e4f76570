/*
 * Turns each HTTP request into a response by passing it through a fixed order of checks before the
 * route's handler. The checks run in this order: Host and Origin, then static pages, the route
 * table and the query string. For routes not open to anyone, login follows by bearer token or
 * session cookie, then a CSRF header on changing requests from sessions, then the role the route
 * needs. handle wraps dispatch so each caught exception becomes a JSON error, and every response
 * gets the security headers. m_hostsLock guards the host check, which setListenPort can rebuild
 * while requests run; token last-use times are kept in a map under their own lock.
 */
#include "web/Console.h"

#include "text/Error.h"
#include "web/Routes.h"
#include "web/Secrets.h"
#include "web/StaticPages.h"

#include <nlohmann/json.hpp>

namespace ardentia::web {
namespace {

// GET, HEAD and OPTIONS count as reads; every other method, unknown ones included, counts as a
// change and needs the CSRF token from a session login.
bool ChangesSomething(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Roles compare by their enum order, so a higher role meets any lower requirement: an Admin passes
// Access::Editor. An access value outside the cases falls through to false.
bool Allows(Role role, Access access) {
    switch (access) {
    case Access::Anyone:
        return true;
    case Access::Viewer:
        return role >= Role::Viewer;
    case Access::Editor:
        return role >= Role::Editor;
    case Access::Admin:
        return role >= Role::Admin;
    }
    return false;
}

// The token of "Authorization: Bearer TOKEN"; nullopt for any other scheme.
std::optional<std::string_view> BearerToken(std::string_view header) {
    // Matched against the header lowered byte by byte, so "Bearer " and "BEARER " both pass; the
    // scheme includes its space.
    constexpr std::string_view kScheme = "bearer ";
    // Refuses a header that is only the scheme or shorter, so the substr below always has
    // something after it.
    if (header.size() <= kScheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i])
            return std::nullopt;
    std::string_view token = header.substr(kScheme.size());
    // Blanks are trimmed on both sides; "Bearer    " leaves an empty token and gives nullopt.
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    if (token.empty())
        return std::nullopt;
    return token;
}

HttpResponse Unauthorized(std::string_view message) {
    HttpResponse response = ErrorResponse(401, message);
    response.setHeader("WWW-Authenticate", "Bearer");
    return response;
}

// A token's last use is written at most this often: not a write to the database per request.
constexpr std::chrono::seconds kTokenUseInterval{60};

} // namespace

Console::Console(ConsoleConfig config, RunControl* runs)
    : m_config(std::move(config)), m_runs(runs),
      m_hosts(m_config.listen, m_config.publicUrl, m_config.tls), m_pool(m_config.database),
      m_catalog(m_config.database), m_writer(m_config.database),
      m_started(std::chrono::steady_clock::now()) {}

Console::~Console() = default;

void Console::setListenPort(unsigned short port) {
    std::lock_guard lock(m_hostsLock);
    m_config.listen.port = port;
    // Rebuilt from the updated config, so a Host header naming the real port passes when the
    // address gave port 0; taken under the same lock dispatch holds.
    m_hosts = HostCheck(m_config.listen, m_config.publicUrl, m_config.tls);
}

Clock::time_point Console::now() const {
    return m_config.now ? m_config.now() : Clock::now();
}

std::size_t Console::bodyLimit(std::string_view method, std::string_view target) const {
    // The query is cut off before matching; an unknown path or method gets kMaxBodyBytes.
    const RouteMatch match = MatchRoute(method, target.substr(0, target.find('?')));
    return match.route ? match.route->bodyLimit : kMaxBodyBytes;
}

HttpResponse Console::handle(HttpRequest request) {
    HttpResponse response;
    // Exceptions of none of the caught types leave handle unchanged.
    try {
        response = dispatch(request);
    } catch (const ApiError& error) {
        response = ErrorResponse(error.status, error.message);
    } catch (const AccessError& error) {
        response = ErrorResponse(400, error.zh());
    } catch (const nlohmann::json::exception&) {
        response = ErrorResponse(400, "请求内容不是有效的 JSON");
    } catch (const std::exception& error) {
        response = ErrorResponse(500, error.what());
    }
    // Added after the catches so error responses carry the same headers as handler responses.
    AddSecurityHeaders(response);
    return response;
}

std::optional<Principal> Console::sessionOf(const HttpRequest& request, AccessStore& access) {
    const auto cookies = request.header("cookie");
    if (!cookies)
        return std::nullopt;
    const auto cookie = CookieValue(*cookies, kSessionCookie);
    // Empty cookies or ones over 256 bytes are refused before the table is searched.
    if (!cookie || cookie->empty() || cookie->size() > 256)
        return std::nullopt;
    const auto session = m_sessions.find(*cookie, now());
    if (!session)
        return std::nullopt;
    // The user as the database holds it now: deleted, or given a new password, the session ends;
    // a new role counts at once.
    const auto user = access.userById(session->userId);
    if (!user || user->passwordVersion != session->passwordVersion) {
        m_sessions.remove(*cookie);
        return std::nullopt;
    }
    // The role comes from the user record, not the session, so a role change applies to the next
    // request.
    return Principal{Principal::Kind::Session, user->id, user->name, user->role, session->csrfToken,
                     std::string(*cookie)};
}

void Console::noteTokenUsed(AccessStore& access, std::int64_t id) {
    const Clock::time_point at = now();
    {
        std::lock_guard lock(m_tokenUseLock);
        // operator[] inserts a zero time for a new id, which the check below treats as never
        // noted. Example: noted at 0 s, a use at 30 s returns at once; a use at 60 s writes and
        // moves the mark.
        auto& noted = m_tokenUseNoted[id];
        if (noted != Clock::time_point{} && at - noted < kTokenUseInterval)
            return;
        // The mark is set before the write and the lock is released first, so database work runs
        // outside the lock; a failed write still waits out the interval.
        noted = at;
    }
    try {
        access.noteTokenUsed(id);
    } catch (const Error&) {
        // A busy database does not refuse the request: the time is noted next time.
    }
}

HttpResponse Console::dispatch(const HttpRequest& request) {
    {
        std::lock_guard lock(m_hostsLock);
        const auto host = request.header("host");
        // A request with no Host header is refused; Origin is checked only when present.
        if (!host || !m_hosts.hostAllowed(*host))
            return ErrorResponse(403, "请求的主机名不是本控制台的地址");
        if (const auto origin = request.header("origin"); origin && !m_hosts.originAllowed(*origin))
            return ErrorResponse(403, "请求来自其他网站，已拒绝");
    }

    // Static pages are served before route matching and without any login.
    if (auto page = ServePage(DefaultPagesFolder(), request))
        return std::move(*page);
    const RouteMatch match = MatchRoute(request.method, request.path());
    // An unknown path gives 404; a known path without a route for this method gives 405 with the
    // methods it takes.
    if (!match.pathKnown)
        return ErrorResponse(404, "没有这个地址");
    if (!match.route) {
        HttpResponse response = ErrorResponse(405, "该地址不支持此请求方法");
        response.setHeader("Allow", match.allowed);
        return response;
    }
    const Route& route = *match.route;
    auto query = ParseQuery(request.query());
    if (!query)
        return ErrorResponse(400, "查询参数有误");

    std::optional<Principal> principal;
    // Routes open to anyone take no database lease and leave principal empty, so their handlers
    // get a null principal.
    if (route.access != Access::Anyone) {
        auto lease = database();
        AccessStore access(*lease, m_config.now);
        // An Authorization header wins over the cookie: a bad token gets 401 even when a valid
        // session cookie is also sent.
        if (const auto authorization = request.header("authorization")) {
            const auto secret = BearerToken(*authorization);
            const auto token = secret ? access.findToken(*secret) : std::nullopt;
            if (!token)
                return Unauthorized("API 令牌无效或已过期");
            // Tokens carry no CSRF token or cookie, and the CSRF check below applies only to
            // sessions.
            principal =
                Principal{Principal::Kind::Token, token->id, token->label, token->role, {}, {}};
            noteTokenUsed(access, token->id);
        } else {
            principal = sessionOf(request, access);
        }
        if (!principal)
            return Unauthorized("请先登录");
        if (principal->kind == Principal::Kind::Session && ChangesSomething(request.method)) {
            const auto csrf = request.header("x-csrf-token");
            if (!csrf || !SameSecret(*csrf, principal->csrfToken))
                return ErrorResponse(403, "缺少 CSRF 令牌或令牌不正确");
        }
        if (!Allows(principal->role, route.access))
            return ErrorResponse(403, "您的角色无权进行此操作");
    }

    // The principal pointer refers to this local optional and stays valid only for the handler
    // call.
    RouteCall call{*this, request, principal ? &*principal : nullptr, match.param,
                   std::move(*query)};
    return route.handler(call);
}

} // namespace ardentia::web
