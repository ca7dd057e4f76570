#pragma once
// The console behind the connection: the layer around every handler (Host and Origin, login by
// session cookie or API token, the CSRF token, the role the route needs, the security headers)
// and the route table's dispatch. Handlers see only requests that passed it.

#include "settings/WebSettings.h"
#include "web/AccessStore.h"
#include "web/DatabasePool.h"
#include "web/HostCheck.h"
#include "web/HttpServer.h"
#include "web/LoginThrottle.h"
#include "web/SessionTable.h"
#include "web/SiteCatalog.h"
#include "web/SiteWriter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ardentia::web {

class RunControl;

struct ConsoleConfig {
    std::filesystem::path database; // SiteDB.dll
    std::filesystem::path settings; // the user's settings file (GET/PUT /api/v1/settings)
    ListenAddress listen;
    std::optional<PublicUrl> publicUrl;
    bool tls = false;
    int sessionHours = kDefaultWebSessionHours;
    std::function<Clock::time_point()> now; // empty: the system clock
};

// Who a request comes from, once it passed the login check.
struct Principal {
    enum class Kind { Session, Token };
    Kind kind = Kind::Session;
    std::int64_t id = 0; // the user's or the token's
    std::string name;    // the user's name or the token's label
    Role role = Role::Viewer;
    std::string csrfToken; // a session's
    std::string cookie;    // a session's cookie value
};

class Console : public HttpHandler {
public:
    explicit Console(ConsoleConfig config, RunControl* runs = nullptr);
    ~Console() override;

    // The port the server really listens on, once known (the address may have given 0).
    void setListenPort(unsigned short port);

    std::size_t bodyLimit(std::string_view method, std::string_view target) const override;
    HttpResponse handle(HttpRequest request) override;

    // For the handlers.
    const ConsoleConfig& config() const { return m_config; }
    Clock::time_point now() const;
    DatabasePool::Lease database() { return m_pool.lease(); }
    SiteCatalog& catalog() { return m_catalog; }
    SiteWriter& writer() { return m_writer; }
    SessionTable& sessions() { return m_sessions; }
    LoginThrottle& throttle() { return m_throttle; }
    RunControl* runs() { return m_runs; }
    std::chrono::steady_clock::time_point started() const { return m_started; }

private:
    HttpResponse dispatch(const HttpRequest& request);
    std::optional<Principal> sessionOf(const HttpRequest& request, AccessStore& access);
    void noteTokenUsed(AccessStore& access, std::int64_t id);

    ConsoleConfig m_config;
    RunControl* m_runs;
    std::mutex m_hostsLock;
    HostCheck m_hosts;
    DatabasePool m_pool;
    SiteCatalog m_catalog;
    SiteWriter m_writer;
    SessionTable m_sessions;
    LoginThrottle m_throttle;
    std::mutex m_tokenUseLock;
    std::unordered_map<std::int64_t, Clock::time_point> m_tokenUseNoted;
    const std::chrono::steady_clock::time_point m_started;
};

} // namespace ardentia::web
