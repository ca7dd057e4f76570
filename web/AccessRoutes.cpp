// Logins, sessions, and the users and API tokens an admin manages.
#include "store/Sqlite.h"
#include "web/ApiJson.h"
#include "web/RouteHandlers.h"
#include "web/Secrets.h"

namespace ardentia::web {
namespace {

// The empty answer for logout, user deletion and token revocation.
HttpResponse NoContent() {
    HttpResponse response;
    response.status = 204;
    return response;
}

// The session cookie is Secure when the browser reaches the console over HTTPS: the server's own
// TLS, or a reverse proxy's at the public address.
bool SecureCookie(RouteCall& call) {
    const ConsoleConfig& config = call.console.config();
    // A proxy's HTTPS counts only when the Host header equals the public URL's host exactly, so
    // the console reached over plain HTTP under another name gets no Secure flag.
    if (config.tls || call.request.secure)
        return true;
    const auto host = call.request.header("host");
    return config.publicUrl && config.publicUrl->https && host &&
           *host == config.publicUrl->hostHeader();
}

// Logout passes an empty value with Max-Age 0, which makes the browser drop the cookie.
std::string CookieHeader(RouteCall& call, std::string_view value, long maxAge) {
    std::string header = std::string(kSessionCookie) + "=" + std::string(value) +
                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
    if (SecureCookie(call))
        header += "; Secure";
    return header;
}

// An absent role is a 400 when required and Viewer otherwise; a name RoleNamed does not know is
// always a 400.
Role RoleMember(const nlohmann::json& body, bool required) {
    const auto name = TextMember(body, "role");
    if (!name) {
        if (required)
            throw ApiError{400, "请给出角色 role：viewer、editor 或 admin"};
        return Role::Viewer;
    }
    const auto role = RoleNamed(*name);
    if (!role)
        throw ApiError{400, "角色须为 viewer、editor 或 admin"};
    return *role;
}

Json UserJson(const UserRecord& user) {
    Json json = Json::object();
    json["name"] = user.name;
    json["role"] = RoleName(user.role);
    json["created_at"] = ShownTime(user.createdAt);
    return json;
}

Json TokenJson(const TokenRecord& token) {
    Json json = Json::object();
    json["id"] = token.id;
    json["label"] = token.label;
    json["role"] = RoleName(token.role);
    json["created_at"] = ShownTime(token.createdAt);
    json["last_used_at"] = token.lastUsedAt ? Json(ShownTime(*token.lastUsedAt)) : Json(nullptr);
    json["expires_at"] = token.expiresAt ? Json(ShownTime(*token.expiresAt)) : Json(nullptr);
    return json;
}

// A change of users in one transaction, so that the check that an admin remains and the change
// it guards cannot be split by another.
template <typename F> void UsersChange(SiteDatabase& database, F&& change) {
    sqlite::Connection& connection = database.connection();
    // "begin immediate" takes SQLite's write lock at the start, so two concurrent demotions cannot
    // both count two admins and both succeed.
    connection.exec("begin immediate");
    try {
        change();
        connection.exec("commit");
    } catch (...) {
        // Rolls back only while a transaction is still open, so the rollback cannot raise an error
        // of its own and hide the one rethrown.
        if (!connection.autocommit())
            connection.exec("rollback");
        throw;
    }
}

// Guards only when the user is an admin now. The count includes that user, so admins <= 1 means it
// is the last: with two admins the first demotion passes and the second gets 409.
void KeepAnAdmin(AccessStore& access, const UserRecord& user) {
    if (user.role != Role::Admin)
        return;
    std::size_t admins = 0;
    for (const UserRecord& other : access.users())
        if (other.role == Role::Admin)
            ++admins;
    if (admins <= 1)
        throw ApiError{409, "不能取消最后一个管理员（可用 korvane-cli user 命令管理用户）"};
}

} // namespace

HttpResponse Login(RouteCall& call) {
    const auto body = JsonBody(call.request, {"name", "password"});
    const std::string name = TextMember(body, "name").value_or("");
    const std::string password = TextMember(body, "password").value_or("");
    Console& console = call.console;
    const Clock::time_point now = console.now();
    // The throttle is consulted before the password, so a blocked name and peer get 429 without
    // the database being read.
    if (const auto wait = console.throttle().wait(name, call.request.peer, now)) {
        // Minutes round up for the message (61 s shows 2 minutes), while Retry-After carries the
        // exact seconds.
        const auto minutes = (wait->count() + 59) / 60;
        HttpResponse response =
            ErrorResponse(429, "登录失败次数过多，请 " + std::to_string(minutes) + " 分钟后再试");
        response.setHeader("Retry-After", std::to_string(wait->count()));
        return response;
    }
    auto lease = console.database();
    AccessStore access(*lease, console.config().now);
    const auto user = access.verifyLogin(name, password);
    if (!user) {
        // Failures count by name and peer; a success clears by name alone.
        console.throttle().failed(name, call.request.peer, now);
        return ErrorResponse(401, "用户名或密码错误");
    }
    console.throttle().succeeded(name);

    const auto lifetime = std::chrono::hours(console.config().sessionHours);
    // The session carries the user's password version and a fresh random CSRF token; the cookie
    // value comes from sessions().create, not from this struct.
    Session session{user->id, user->passwordVersion, RandomToken(32), now + lifetime};
    const std::string cookie = console.sessions().create(session);
    Json answer = Json::object();
    answer["name"] = user->name;
    answer["role"] = RoleName(user->role);
    answer["csrf_token"] = session.csrfToken;
    answer["expires_at"] = ShownTime(
        std::chrono::duration_cast<std::chrono::seconds>(session.expires.time_since_epoch())
            .count());
    HttpResponse response = JsonAnswer(200, answer);
    // The cookie lives as long as the session: sessionHours 8 gives Max-Age 28800.
    response.setHeader(
        "Set-Cookie",
        CookieHeader(call, cookie, static_cast<long>(std::chrono::seconds(lifetime).count())));
    return response;
}

HttpResponse Logout(RouteCall& call) {
    HttpResponse response = NoContent();
    // A token principal has no cookie, so its logout is a 204 with nothing removed.
    if (call.principal->kind == Principal::Kind::Session) {
        call.console.sessions().remove(call.principal->cookie);
        response.setHeader("Set-Cookie", CookieHeader(call, "", 0));
    }
    return response;
}

HttpResponse SessionInfo(RouteCall& call) {
    Json answer = Json::object();
    const Principal& principal = *call.principal;
    answer["kind"] = principal.kind == Principal::Kind::Session ? "session" : "token";
    answer["name"] = principal.name;
    answer["role"] = RoleName(principal.role);
    if (principal.kind == Principal::Kind::Session)
        answer["csrf_token"] = principal.csrfToken;
    return JsonAnswer(200, answer);
}

HttpResponse ListUsers(RouteCall& call) {
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    Json answer = Json::object();
    Json& users = answer["users"] = Json::array();
    for (const UserRecord& user : access.users())
        users.push_back(UserJson(user));
    return JsonAnswer(200, answer);
}

HttpResponse AddUser(RouteCall& call) {
    const auto body = JsonBody(call.request, {"name", "role", "password"});
    const std::string name = TextMember(body, "name").value_or("");
    const Role role = RoleMember(body, true);
    const std::string password = TextMember(body, "password").value_or("");
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    const UserRecord user = access.addUser(name, role, password);
    HttpResponse response = JsonAnswer(201, UserJson(user));
    return response;
}

HttpResponse ChangeUser(RouteCall& call) {
    const auto body = JsonBody(call.request, {"role", "password"});
    const auto password = TextMember(body, "password");
    // Presence of the key decides whether the role changes, since RoleMember gives Viewer for an
    // absent role.
    const bool newRole = body.contains("role");
    const Role role = RoleMember(body, false);
    if (!password && !newRole)
        throw ApiError{400, "没有要修改的字段（role、password）"};
    // Checked before the database is opened, so a rejected password never starts a transaction.
    if (password)
        CheckPassword(*password);
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    // Role and password change in one transaction: both are applied or neither.
    UsersChange(*lease, [&] {
        const auto user = access.user(call.param);
        if (!user)
            throw ApiError{404, "没有这个用户"};
        // Checked only when the new role is not admin; making an admin an admin again skips it.
        if (newRole && role != Role::Admin)
            KeepAnAdmin(access, *user);
        if (newRole)
            access.setRole(call.param, role);
        if (password)
            access.setPassword(call.param, *password);
    });
    // Read again after the commit so the answer shows the stored state.
    return JsonAnswer(200, UserJson(*access.user(call.param)));
}

HttpResponse DeleteUser(RouteCall& call) {
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    UsersChange(*lease, [&] {
        const auto user = access.user(call.param);
        if (!user)
            throw ApiError{404, "没有这个用户"};
        // Deleting any admin goes through the same last-admin check.
        KeepAnAdmin(access, *user);
        access.deleteUser(call.param);
    });
    return NoContent();
}

HttpResponse ListTokens(RouteCall& call) {
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    Json answer = Json::object();
    Json& tokens = answer["tokens"] = Json::array();
    for (const TokenRecord& token : access.tokens())
        tokens.push_back(TokenJson(token));
    return JsonAnswer(200, answer);
}

HttpResponse AddToken(RouteCall& call) {
    const auto body = JsonBody(call.request, {"label", "role", "days"});
    const std::string label = TextMember(body, "label").value_or("");
    const Role role = RoleMember(body, true);
    std::optional<int> days;
    // An absent or null days gives no value. Integers are clamped before the cast so a huge int64
    // cannot overflow int: 10^12 becomes kMaxTokenDays + 1, -50 becomes -1, and what these ends
    // mean is left to addToken.
    if (const auto it = body.find("days"); it != body.end() && !it->is_null()) {
        if (!it->is_number_integer())
            throw ApiError{400, "days 须为整数"};
        const auto value = it->get<std::int64_t>();
        days = static_cast<int>(std::clamp<std::int64_t>(value, -1, kMaxTokenDays + 1));
    }
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    const NewToken token = access.addToken(label, role, days);
    Json answer = TokenJson(token.record);
    // The secret appears only in this creation answer; TokenJson never includes it, so listings
    // cannot show it.
    answer["token"] = token.secret;
    return JsonAnswer(201, answer);
}

HttpResponse RevokeToken(RouteCall& call) {
    const std::int64_t id = PathId(call.param, "没有这个令牌");
    auto lease = call.console.database();
    AccessStore access(*lease, call.console.config().now);
    // A false result from revokeToken is answered with 404.
    if (!access.revokeToken(id))
        throw ApiError{404, "没有这个令牌"};
    return NoContent();
}

} // namespace ardentia::web
