#pragma once
// The console's logins from a browser, held in memory (a restart of the server ends them): each
// known by the SHA-256 of its cookie, with its user, the user's password version at login (a new
// password ends the sessions made before it), its CSRF token and its end.

#include "web/AccessStore.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ardentia::web {

inline constexpr std::string_view kSessionCookie = "ardentia_session";

struct Session {
    std::int64_t userId = 0;
    std::int64_t passwordVersion = 0;
    std::string csrfToken;
    Clock::time_point expires;
};

class SessionTable {
public:
    // At most this many sessions at once: when full, the one nearest its end goes.
    static constexpr std::size_t kMaxSessions = 10'000;

    // A new session; returns its cookie value (shown once, kept only as its hash).
    std::string create(const Session& session);
    // The session of a cookie value when it exists and has not ended at now.
    std::optional<Session> find(std::string_view cookie, Clock::time_point now);
    void remove(std::string_view cookie);
    std::size_t size();

private:
    std::mutex m_lock;
    std::unordered_map<std::string, Session> m_sessions; // by Sha256Hex(cookie)
};

// The value of the cookie of that name in a Cookie header; nullopt when it is not there.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);

} // namespace ardentia::web
