// Who may do what: every route of the table without a login and with each role, by API token
// and by session; the CSRF token; Host and Origin; the security headers on every answer.
#include "tests/web/ConsoleFixture.h"
#include "web/Routes.h"

using namespace ardentia;
using namespace ardentia::test;
using web::Role;

namespace {

// A concrete request for one route: the target with any query or id filled in, the body, and extra
// headers such as the import's file name.
struct Sample {
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A harmless request for each route of the table: one that, allowed, changes nothing another
// sample needs (sites added, unknown ids).
Sample SampleFor(const web::Route& route) {
    // The key is the method plus the route's path pattern, for example "DELETE /api/v1/sites/{}",
    // so each table entry finds exactly one sample.
    const std::string key = std::string(route.method) + " " + std::string(route.path);
    static const std::map<std::string, Sample> samples = {
        {"POST /api/v1/login",
         {"/api/v1/login", R"({"name":"viewer","password":"correct horse 42"})", {}}},
        {"POST /api/v1/logout", {"/api/v1/logout", "", {}}},
        {"GET /api/v1/session", {"/api/v1/session", "", {}}},
        {"GET /api/v1/sites", {"/api/v1/sites?limit=5", "", {}}},
        {"POST /api/v1/sites",
         {"/api/v1/sites", R"({"sitename":"新站","sitedesc":"new.example.cn"})", {}}},
        {"GET /api/v1/sites/{}", {"/api/v1/sites/1", "", {}}},
        {"PATCH /api/v1/sites/{}", {"/api/v1/sites/1", R"({"sitename":"改名"})", {}}},
        {"DELETE /api/v1/sites/{}", {"/api/v1/sites/999999", "", {}}},
        {"POST /api/v1/import",
         {"/api/v1/import", "a.example.cn\r\n", {{"X-File-Name", "list.txt"}}}},
        {"GET /api/v1/export.xlsx", {"/api/v1/export.xlsx", "", {}}},
        {"GET /api/v1/export.xls", {"/api/v1/export.xls", "", {}}},
        {"GET /api/v1/history", {"/api/v1/history", "", {}}},
        {"GET /api/v1/summary", {"/api/v1/summary", "", {}}},
        {"GET /metrics", {"/metrics", "", {}}},
        {"GET /api/v1/settings", {"/api/v1/settings", "", {}}},
        {"PUT /api/v1/settings", {"/api/v1/settings", "{}", {}}},
        {"POST /api/v1/notify/test", {"/api/v1/notify/test", "", {}}},
        {"GET /api/v1/users", {"/api/v1/users", "", {}}},
        {"POST /api/v1/users",
         {"/api/v1/users", R"({"name":"x","role":"viewer","password":"short"})", {}}},
        {"PATCH /api/v1/users/{}", {"/api/v1/users/nobody", R"({"role":"viewer"})", {}}},
        {"DELETE /api/v1/users/{}", {"/api/v1/users/nobody", "", {}}},
        {"GET /api/v1/tokens", {"/api/v1/tokens", "", {}}},
        {"POST /api/v1/tokens", {"/api/v1/tokens", R"({"label":"","role":"viewer"})", {}}},
        {"DELETE /api/v1/tokens/{}", {"/api/v1/tokens/999999", "", {}}},
    };
    const auto it = samples.find(key);
    // A route added to the table without a sample fails the test here, and the caller goes on with
    // an empty sample.
    if (it == samples.end())
        ADD_FAILURE() << "no sample request for the route " << key;
    return it == samples.end() ? Sample{} : it->second;
}

// Compares the numeric values of Role and Access, so the two enums must stay in the same order
// from viewer up to admin. Anyone lets every role through.
bool RoleMayUse(Role role, web::Access access) {
    return access == web::Access::Anyone || static_cast<int>(role) >= static_cast<int>(access);
}

const char* Name(Role role) {
    return role == Role::Admin ? "admin" : role == Role::Editor ? "editor" : "viewer";
}

class ConsoleAccess : public ConsoleTest {
protected:
    // One site exists before the server starts, so reading and patching site 1 have something to
    // act on.
    void SetUp() override {
        ConsoleTest::SetUp();
        addSites({{"示例网", "http://www.example.com/", "已备案"}});
        startServer();
    }
};

TEST_F(ConsoleAccess, EveryRouteRefusesWithoutLoginAndGoesByTheRoleOfTheToken) {
    // The loop runs over the route table itself, so a new route is covered automatically or
    // reported by SampleFor.
    for (const web::Route& route : web::Routes()) {
        const Sample sample = SampleFor(route);
        const std::string what = std::string(route.method) + " " + sample.target;

        const HttpReply anonymous =
            request(route.method, sample.target, sample.headers, sample.body);
        // Public routes may answer anything but 401; every other route must refuse an anonymous
        // request with 401.
        if (route.access == web::Access::Anyone)
            EXPECT_NE(anonymous.status, 401) << what;
        else
            EXPECT_EQ(anonymous.status, 401) << what << ": " << anonymous.body;

        // Each role uses its fixture API token, so this covers token authentication only; sessions
        // are checked in the next test.
        for (const Role role : {Role::Viewer, Role::Editor, Role::Admin}) {
            const HttpReply reply =
                asToken(role, route.method, sample.target, sample.body, sample.headers);
            // An allowed role passes with any status below 500 other than 401 and 403, so a 404
            // for an unknown id counts as allowed. A role that is too low gets 403, not 401, since
            // its token is valid.
            if (RoleMayUse(role, route.access))
                EXPECT_TRUE(reply.status != 401 && reply.status != 403 && reply.status < 500)
                    << what << " as " << Name(role) << ": " << reply.status << " " << reply.body;
            else
                EXPECT_EQ(reply.status, 403) << what << " as " << Name(role) << ": " << reply.body;
        }
    }
}

TEST_F(ConsoleAccess, SessionsGoByTheUsersRoleAndNeedTheCsrfTokenToChangeAnything) {
    const Login viewer = login("viewer");
    const Login editor = login("editor");
    const Login admin = login("admin");
    for (const web::Route& route : web::Routes()) {
        // Logout is skipped because it would end a session that later routes in the loop still
        // use.
        if (route.access == web::Access::Anyone || route.path == "/api/v1/logout")
            continue;
        const Sample sample = SampleFor(route);
        // Every method but GET counts as a change and needs the CSRF token.
        const bool changes = route.method != "GET";
        for (const auto& [session, role] :
             {std::pair{&viewer, Role::Viewer}, std::pair{&editor, Role::Editor},
              std::pair{&admin, Role::Admin}}) {
            // A fresh copy for each role, so one session's cookie and token never reach the next
            // role's requests.
            std::vector<std::pair<std::string, std::string>> headers = sample.headers;
            headers.emplace_back("Cookie", session->cookie);
            const std::string what =
                std::string(route.method) + " " + sample.target + " as " + Name(role);
            if (changes) {
                // Without the token, and with another session's, nothing is done.
                HttpReply reply = request(route.method, sample.target, headers, sample.body);
                EXPECT_EQ(reply.status, 403) << what << " without CSRF: " << reply.body;
                auto wrong = headers;
                // The wrong token is a live one from another session, admin's for viewer and
                // editor and viewer's for admin, so the token must match this very session.
                wrong.emplace_back("X-CSRF-Token", (session == &admin ? viewer : admin).csrf);
                reply = request(route.method, sample.target, wrong, sample.body);
                EXPECT_EQ(reply.status, 403) << what << " with a wrong CSRF token";
            }
            // Added last, so that with a valid token only the role decides the answer.
            headers.emplace_back("X-CSRF-Token", session->csrf);
            const HttpReply reply = request(route.method, sample.target, headers, sample.body);
            if (RoleMayUse(role, route.access))
                EXPECT_TRUE(reply.status != 401 && reply.status != 403 && reply.status < 500)
                    << what << ": " << reply.status << " " << reply.body;
            else
                EXPECT_EQ(reply.status, 403) << what;
        }
    }
}

TEST_F(ConsoleAccess, ARefusedChangeChangesNothing) {
    const Login editor = login("editor");
    // The viewer's listing is the witness: it must be byte for byte the same after both refused
    // deletes.
    const std::string before = asToken(Role::Viewer, "GET", "/api/v1/sites").body;
    EXPECT_EQ(asSession(editor, "DELETE", "/api/v1/sites/1", {}, false).status, 403);
    EXPECT_EQ(asToken(Role::Viewer, "DELETE", "/api/v1/sites/1").status, 403);
    EXPECT_EQ(asToken(Role::Viewer, "GET", "/api/v1/sites").body, before);
}

TEST_F(ConsoleAccess, LoginAnswersTheCsrfTokenAndAStrictHttpOnlyCookie) {
    const HttpReply reply =
        request("POST", "/api/v1/login", {}, R"({"name":"editor","password":"correct horse 42"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string cookie = reply.header("set-cookie").value_or("");
    // rfind from position 0 checks that the header starts with the cookie name.
    EXPECT_EQ(cookie.rfind("ardentia_session=", 0), 0u) << cookie;
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Max-Age=43200"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
    // The test server speaks plain HTTP, so a Secure cookie would never be sent back.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: not Secure";
    const auto body = Json(reply);
    EXPECT_EQ(body["role"], "editor");
    EXPECT_GE(body["csrf_token"].get<std::string>().size(), 32u);

    // The name=value part before the first ';' is what goes back in a Cookie header.
    const Login session{cookie.substr(0, cookie.find(';')), body["csrf_token"]};
    const auto info = Json(asSession(session, "GET", "/api/v1/session"));
    EXPECT_EQ(info["name"], "editor");
    EXPECT_EQ(info["csrf_token"], body["csrf_token"]);

    EXPECT_EQ(asSession(session, "POST", "/api/v1/logout").status, 204);
    // After logout the same cookie is refused.
    EXPECT_EQ(asSession(session, "GET", "/api/v1/session").status, 401);
}

TEST_F(ConsoleAccess, AWrongPasswordAndAnUnknownNameGetTheSameAnswer) {
    const HttpReply wrong =
        request("POST", "/api/v1/login", {}, R"({"name":"admin","password":"not the password"})");
    const HttpReply unknown =
        request("POST", "/api/v1/login", {}, R"({"name":"nobody","password":"not the password"})");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, 401);
    // The same status and body whether or not the name exists, so an answer does not reveal which
    // names exist.
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(Json(wrong)["error"], "用户名或密码错误");
    EXPECT_FALSE(wrong.header("set-cookie"));
}

TEST_F(ConsoleAccess, ANewPasswordOrADeletedUserEndsTheSessionsAndANewRoleCountsAtOnce) {
    const Login editor = login("editor");
    const Login viewer = login("viewer");
    const Login admin = login("admin");
    // Promoting viewer to editor takes effect within the viewer's existing session: the site
    // creation right after succeeds without a new login.
    EXPECT_EQ(asSession(admin, "PATCH", "/api/v1/users/viewer", R"({"role":"editor"})").status,
              200);
    EXPECT_EQ(asSession(viewer, "POST", "/api/v1/sites",
                        R"({"sitename":"视图","sitedesc":"v.example.cn"})")
                  .status,
              201);

    {
        // The password is changed directly in the database file, beside the running server, and
        // the editor's session must end at once.
        SiteDatabase database;
        database.open(dbFile());
        web::AccessStore(database).setPassword("editor", "another password 1");
    }
    EXPECT_EQ(asSession(editor, "GET", "/api/v1/session").status, 401);
    EXPECT_EQ(asSession(admin, "DELETE", "/api/v1/users/viewer").status, 204);
    // Deleting a user likewise ends that user's session.
    EXPECT_EQ(asSession(viewer, "GET", "/api/v1/session").status, 401);
}

TEST_F(ConsoleAccess, SessionsEndAfterTheirHoursAndTokensAfterTheirDays) {
    const Login viewer = login("viewer");
    std::string expiring;
    {
        SiteDatabase database;
        database.open(dbFile());
        // A viewer token that lasts one day; only its secret is kept.
        expiring = web::AccessStore(database).addToken("a day", Role::Viewer, 1).secret;
    }
    const auto withToken = [&] {
        return request("GET", "/api/v1/session", {{"Authorization", "Bearer " + expiring}}).status;
    };
    EXPECT_EQ(withToken(), 200);
    // Eleven hours in, the session still works; at twelve hours and one second it has ended. This
    // matches the cookie's Max-Age of 43,200 seconds.
    clockShift = 11 * 3600;
    EXPECT_EQ(asSession(viewer, "GET", "/api/v1/session").status, 200);
    clockShift = 12 * 3600 + 1;
    EXPECT_EQ(asSession(viewer, "GET", "/api/v1/session").status, 401);
    // One second past a day, the one-day token is refused, while the fixture's viewer token, which
    // has no expiry, still works.
    clockShift = 24 * 3600 + 1;
    EXPECT_EQ(withToken(), 401);
    EXPECT_EQ(asToken(Role::Viewer, "GET", "/api/v1/session").status, 200) << "no expiry";
}

TEST_F(ConsoleAccess, BadTokensAndOtherSchemesAreRefused) {
    // An unknown token, a valid admin token with one extra character, another scheme, and the
    // scheme with no value. Each gets 401 and a Bearer challenge.
    for (const std::string& value :
         {std::string("Bearer ardt_notatoken"), std::string("Bearer ") + tokens[Role::Admin] + "x",
          std::string("Basic YWRtaW46eA=="), std::string("Bearer")}) {
        const HttpReply reply = request("GET", "/api/v1/sites", {{"Authorization", value}});
        EXPECT_EQ(reply.status, 401) << value;
        EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
    }
    // A token counts for itself: a session cookie beside a bad token does not help.
    const Login admin = login("admin");
    // A request with a bad token is refused even though it also carries a valid admin cookie.
    EXPECT_EQ(request("GET", "/api/v1/sites",
                      {{"Authorization", "Bearer ardt_nope"}, {"Cookie", admin.cookie}})
                  .status,
              401);
}

TEST_F(ConsoleAccess, ForeignHostAndOriginAreRefused) {
    const std::string local = "http://" + host();
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"Host", host()}}, 200},
        {{{"Host", "localhost:" + std::to_string(port)}}, 200},
        {{{"Host", "LOCALHOST:" + std::to_string(port)},
          {"Origin", "http://localhost:" + std::to_string(port)}},
         200},
        {{{"Host", host()}, {"Origin", local}}, 200},
        {{{"Host", "attacker.example:" + std::to_string(port)}}, 403},
        {{{"Host", "attacker.example"}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Host", "127.0.0.1"}}, 403},
        {{{"Host", host()}, {"Origin", "http://attacker.example"}}, 403},
        {{{"Host", host()}, {"Origin", "null"}}, 403},
        {{{"Host", host()}, {"Origin", "https://" + host()}}, 403},
    };
    for (const Case& c : cases) {
        auto headers = c.headers;
        headers.emplace_back("Authorization", "Bearer " + tokens[Role::Viewer]);
        const HttpReply reply = request("GET", "/api/v1/summary", headers);
        // The message shows the Host and, when the case also sent one, the Origin; with the token
        // added, three headers mean an Origin was given.
        EXPECT_EQ(reply.status, c.status)
            << headers[0].second << " " << (headers.size() > 2 ? headers[1].second : "");
    }
    // Not even a login is tried.
    const HttpReply reply = request("POST", "/api/v1/login", {{"Host", "rebound.example:80"}},
                                    R"({"name":"admin","password":"correct horse 42"})");
    // Host is checked before the credentials, so a foreign Host cannot even obtain a session
    // cookie.
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(reply.header("set-cookie"));
}

TEST_F(ConsoleAccess, EveryAnswerCarriesTheSecurityHeadersAndNoCorsHeader) {
    // Covers a JSON answer, metrics, a file export, an unknown path, a wrong method, an anonymous
    // request, a foreign Host and a CORS preflight. Every one of them must carry the same security
    // headers.
    const std::vector<HttpReply> replies = {
        asToken(Role::Viewer, "GET", "/api/v1/sites"),
        asToken(Role::Viewer, "GET", "/metrics"),
        asToken(Role::Viewer, "GET", "/api/v1/export.xlsx"),
        asToken(Role::Viewer, "GET", "/nothing/here"),
        asToken(Role::Viewer, "PUT", "/api/v1/sites"),
        request("GET", "/api/v1/sites"),
        request("GET", "/api/v1/sites", {{"Host", "evil.example"}}),
        request("OPTIONS", "/api/v1/sites",
                {{"Origin", "http://" + host()}, {"Access-Control-Request-Method", "DELETE"}}),
    };
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(
            reply.header("content-security-policy"),
            "default-src 'self'; object-src 'none'; frame-ancestors 'none'; form-action 'self'")
            << reply.status;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.header("referrer-policy"), "same-origin");
        // No header may start with access-control-, not even in the answer to the preflight.
        for (const auto& [name, value] : reply.headers)
            EXPECT_NE(name.rfind("access-control-", 0), 0u) << name;
    }
    // The unknown path gets 404. PUT on the sites path gets 405, with Allow listing the methods
    // the table has for that path.
    EXPECT_EQ(replies[3].status, 404);
    EXPECT_EQ(replies[4].status, 405);
    EXPECT_EQ(replies[4].header("allow"), "GET, POST");
}

TEST_F(ConsoleAccess, TheLastAdminStays) {
    const Login admin = login("admin");
    // While admin is the only admin, both demoting and deleting it answer 409. Once a second admin
    // exists the delete succeeds, and the deleted admin's own session ends with it.
    EXPECT_EQ(asSession(admin, "PATCH", "/api/v1/users/admin", R"({"role":"editor"})").status, 409);
    EXPECT_EQ(asSession(admin, "DELETE", "/api/v1/users/admin").status, 409);
    EXPECT_EQ(asSession(admin, "POST", "/api/v1/users",
                        R"({"name":"second","role":"admin","password":"second admin pw"})")
                  .status,
              201);
    EXPECT_EQ(asSession(admin, "DELETE", "/api/v1/users/admin").status, 204);
    EXPECT_EQ(asSession(admin, "GET", "/api/v1/session").status, 401);
}

TEST_F(ConsoleAccess, TokensAreShownOnceAndListedWithoutTheSecret) {
    const HttpReply made = asToken(Role::Admin, "POST", "/api/v1/tokens",
                                   R"({"label":"nightly export","role":"viewer","days":30})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string secret = Json(made)["token"];
    // Secrets start with "ardt_"; the token's role is viewer, and the request below shows it is
    // accepted at once.
    EXPECT_EQ(secret.rfind("ardt_", 0), 0u);
    EXPECT_EQ(request("GET", "/api/v1/sites", {{"Authorization", "Bearer " + secret}}).status, 200);

    const HttpReply listed = asToken(Role::Admin, "GET", "/api/v1/tokens");
    // The listing must not contain the secret anywhere in its body.
    EXPECT_EQ(listed.body.find(secret), std::string::npos);
    const auto all = Json(listed)["tokens"];
    const auto it = std::find_if(all.begin(), all.end(),
                                 [](const auto& t) { return t["label"] == "nightly export"; });
    ASSERT_NE(it, all.end());
    EXPECT_FALSE((*it)["expires_at"].is_null());
    // The request with the new secret above is recorded as its last use.
    EXPECT_FALSE((*it)["last_used_at"].is_null()) << "used once above";

    const std::string id = std::to_string((*it)["id"].get<long long>());
    EXPECT_EQ(asToken(Role::Admin, "DELETE", "/api/v1/tokens/" + id).status, 204);
    // Deleting the token by its listed id revokes it at once.
    EXPECT_EQ(request("GET", "/api/v1/sites", {{"Authorization", "Bearer " + secret}}).status, 401);
}

} // namespace

namespace {

TEST_F(ConsoleAccess, FiveFailedLoginsHoldOffTheNextForFifteenMinutes) {
    const auto attempt = [&](std::string_view name, std::string_view password) {
        const nlohmann::json body = {{"name", name}, {"password", password}};
        return request("POST", "/api/v1/login", {}, body.dump());
    };
    // Five failed logins for admin, one minute apart, the first at a clock shift of 0.
    for (int i = 0; i < 5; ++i) {
        clockShift = i * 60;
        EXPECT_EQ(attempt("admin", "wrong password!").status, 401) << i;
    }
    // Five minutes after the first failure, both admin and another name from the same address are
    // held off.
    clockShift = 5 * 60;
    // Even the right password waits: the name is held off, and so is the address for any name.
    for (const std::string_view name : {"admin", "editor"}) {
        const HttpReply held = attempt(name, kPassword);
        EXPECT_EQ(held.status, 429) << name;
        // Counted from the first failure: 15 minutes minus the 5 that have passed leaves 600
        // seconds.
        EXPECT_EQ(held.header("retry-after"), "600") << "15 minutes after the first failure";
        EXPECT_EQ(Json(held)["error"], "登录失败次数过多，请 10 分钟后再试");
        EXPECT_FALSE(held.header("set-cookie"));
    }
    // One second short of 15 minutes after the first failure, the hold still applies. At exactly
    // 900 seconds the right password logs in.
    clockShift = 15 * 60 - 1;
    EXPECT_EQ(attempt("admin", kPassword).status, 429);
    clockShift = 15 * 60;
    EXPECT_EQ(attempt("admin", kPassword).status, 200);
}

} // namespace
