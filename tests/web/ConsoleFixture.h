/*
 * Seeds a site database in a TempDir with one user and one API token for each of the admin, editor
 * and viewer roles, all sharing kPassword, then runs a web::Console behind an HttpServer on a
 * loopback port picked by the system. A test changes publicUrl or tls, or passes limits, before
 * calling startServer, then sends requests through request, asToken or asSession. Each of these
 * opens a new HttpConnection to the stored port. The console's clock is Clock::now plus clockShift
 * seconds, so a test can move time while the server runs. TearDown stops the server and then drops
 * the console.
 */
#pragma once
// A console on a fresh site database in a private folder, listening on 127.0.0.1 at a port the
// system picks: three users (one per role) and an API token per role, a clock the test moves.

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "tests/web/HttpTestClient.h"
#include "web/AccessStore.h"
#include "web/Console.h"
#include "web/HttpServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace ardentia::test {

inline constexpr std::string_view kPassword = "correct horse 42";

struct Login {
    std::string cookie; // "ardentia_session=..."
    std::string csrf;
};

class ConsoleTest : public ::testing::Test {
protected:
    // The schema is upgraded before AccessStore writes users and tokens into it.
    void SetUp() override {
        CreateSiteDatabaseFile(dbFile());
        SiteDatabase database;
        database.open(dbFile());
        database.ensureUpgradedSchema();
        web::AccessStore access(database);
        for (const auto& [name, role] :
             {std::pair{"admin", web::Role::Admin}, std::pair{"editor", web::Role::Editor},
              std::pair{"viewer", web::Role::Viewer}}) {
            access.addUser(name, role, kPassword);
            // Each token's secret is kept by role, for asToken.
            tokens[role] =
                access.addToken(std::string(name) + " script", role, std::nullopt).secret;
        }
    }

    void TearDown() override { stopServer(); }

    std::filesystem::path dbFile() const { return dir / "SiteDB.dll"; }

    // Adds sites straight to the file, as another program would: name, address, is_register.
    void addSites(const std::vector<std::array<std::string, 3>>& sites) {
        SiteDatabase database;
        database.open(dbFile());
        SiteDataset list(database);
        list.RefreshSiteList();
        for (const auto& [name, address, status] : sites) {
            list.append();
            list.setFieldText(SiteColumn::sitename, name);
            list.setFieldText(SiteColumn::sitedesc, address);
            list.setFieldText(SiteColumn::siteurl, address);
            // An empty status leaves the site unchecked with no is_register value; any other
            // status sets the other state text and is stored as is_register.
            list.setFieldText(SiteColumn::state, status.empty() ? "尚未检测" : "已经检查");
            if (!status.empty())
                list.setFieldText(SiteColumn::is_register, status);
            // post writes each row before the next append.
            list.post();
        }
    }

    // Starts the console (once); options may be changed before.
    void startServer(web::ServerLimits limits = {}) {
        web::ConsoleConfig config;
        config.database = dbFile();
        config.settings = dir / "config" / "Ardentia.ini";
        // Port 0 lets the system choose a free port.
        config.listen = *ParseListenAddress("127.0.0.1:0");
        config.publicUrl = publicUrl;
        config.tls = tls.has_value();
        // clockShift is read atomically on every call, so a test thread can move the clock while
        // server threads read it.
        config.now = [this] { return web::Clock::now() + std::chrono::seconds(clockShift.load()); };
        console = std::make_unique<web::Console>(config);
        server = std::make_unique<web::HttpServer>(*console, config.listen, tls, limits);
        // The console learns the bound port before start, so it has it for the first request.
        console->setListenPort(server->port());
        server->start();
        port = server->port();
    }
    void stopServer() {
        // Works when no server was started, so TearDown can call it in every test; the server,
        // built on *console, goes before the console.
        if (server)
            server->stop();
        server.reset();
        console.reset();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    HttpReply request(std::string_view method, std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      std::string_view body = {}) {
        // Each request uses a new connection to the current port.
        HttpConnection connection(port);
        connection.send(RequestText(method, target, headers, body, host()));
        return connection.read();
    }

    // A request with a role's API token.
    HttpReply asToken(web::Role role, std::string_view method, std::string_view target,
                      std::string_view body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        // tokens.at throws for a role that has no token.
        headers.emplace_back("Authorization", "Bearer " + tokens.at(role));
        return request(method, target, headers, body);
    }

    Login login(std::string_view name, std::string_view password = kPassword) {
        const nlohmann::json body = {{"name", name}, {"password", password}};
        const HttpReply reply = request("POST", "/api/v1/login", {}, body.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        Login result;
        // On failure the empty Login is returned; the expectation above has already recorded the
        // error.
        if (reply.status != 200)
            return result;
        const std::string setCookie = reply.header("set-cookie").value_or("");
        // Keeps only the name=value pair before the first ';', e.g. "ardentia_session=abc;
        // HttpOnly" gives "ardentia_session=abc".
        result.cookie = setCookie.substr(0, setCookie.find(';'));
        result.csrf = nlohmann::json::parse(reply.body).at("csrf_token").get<std::string>();
        return result;
    }

    // A request with a session's cookie and, unless told otherwise, its CSRF token.
    HttpReply asSession(const Login& session, std::string_view method, std::string_view target,
                        std::string_view body = {}, bool withCsrf = true) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", session.cookie}};
        // With withCsrf false the cookie is sent alone, without the CSRF header.
        if (withCsrf)
            headers.emplace_back("X-CSRF-Token", session.csrf);
        return request(method, target, headers, body);
    }

    static nlohmann::json Json(const HttpReply& reply) {
        // With exceptions off, a body that is not JSON parses to a discarded value instead of
        // throwing, so the checks on it fail without aborting the test.
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    TempDir dir;
    std::map<web::Role, std::string> tokens;
    std::optional<PublicUrl> publicUrl;
    std::optional<web::TlsFiles> tls;
    std::atomic<long long> clockShift{0}; // seconds the console's clock is ahead
    std::unique_ptr<web::Console> console;
    std::unique_ptr<web::HttpServer> server;
    // Stays 0 until startServer has run.
    unsigned short port = 0;
};

} // namespace ardentia::test
