/*
 * Keeps browser sessions in a mutex-guarded map keyed by the SHA-256 of each cookie, so the table
 * never holds a cookie value itself. create issues a random cookie and stores the session under
 * its hash; find and remove hash the presented cookie the same way before looking it up.
 * CookieValue stands apart and pulls one named cookie out of a Cookie header.
 */
#include "web/SessionTable.h"

#include "web/Secrets.h"

#include <algorithm>

namespace ardentia::web {

std::string SessionTable::create(const Session& session) {
    // The token is made before the lock is taken, so its cost does not hold up other requests.
    std::string cookie = RandomToken(32);
    std::lock_guard lock(m_lock);
    // When full, ended sessions go first; if none had ended, the one with the earliest expiry is
    // dropped, keeping at most kMaxSessions.
    if (m_sessions.size() >= kMaxSessions) {
        const auto now = Clock::now();
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second.expires <= now ? m_sessions.erase(it) : std::next(it);
        if (m_sessions.size() >= kMaxSessions)
            m_sessions.erase(std::min_element(
                m_sessions.begin(), m_sessions.end(),
                [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; }));
    }
    m_sessions[Sha256Hex(cookie)] = session;
    return cookie;
}

std::optional<Session> SessionTable::find(std::string_view cookie, Clock::time_point now) {
    const std::string key = Sha256Hex(cookie);
    std::lock_guard lock(m_lock);
    const auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return std::nullopt;
    // An ended session is erased when it is looked up, so it never comes back.
    if (it->second.expires <= now) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    return it->second;
}

void SessionTable::remove(std::string_view cookie) {
    const std::string key = Sha256Hex(cookie);
    std::lock_guard lock(m_lock);
    m_sessions.erase(key);
}

std::size_t SessionTable::size() {
    std::lock_guard lock(m_lock);
    return m_sessions.size();
}

std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
    std::size_t start = 0;
    while (start < header.size()) {
        // A part without a following ';' runs to the header's end; start then passes the size and
        // the loop stops.
        const std::size_t end = std::min(header.find(';', start), header.size());
        std::string_view part = header.substr(start, end - start);
        start = end + 1;
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        const auto equals = part.find('=');
        if (equals == std::string_view::npos || part.substr(0, equals) != name)
            continue;
        std::string_view value = part.substr(equals + 1);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        // A quoted value such as "abc" comes back as abc; a lone quote character is kept as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

} // namespace ardentia::web
