#include "web/LoginThrottle.h"

#include "web/Secrets.h"

#include <algorithm>
#include <vector>

namespace ardentia::web {
namespace {

// A name or address as long as a request may make it is kept as its hash: the table's memory
// stays bounded whatever is sent.
std::string Key(char kind, std::string_view text) {
    constexpr std::size_t kLongest = 128;
    if (text.size() > kLongest)
        return std::string(1, kind) + "#" + Sha256Hex(text);
    return std::string(1, kind) + ":" + std::string(text);
}
std::string NameKey(std::string_view name) {
    return Key('n', name);
}
std::string AddressKey(std::string_view address) {
    return Key('a', address);
}

} // namespace

std::optional<std::chrono::seconds> LoginThrottle::waitFor(const std::string& key,
                                                           Clock::time_point now) {
    const auto it = m_failures.find(key);
    if (it == m_failures.end())
        return std::nullopt;
    auto& times = it->second;
    while (!times.empty() && times.front() + kWindow <= now)
        times.pop_front();
    if (times.empty()) {
        m_failures.erase(it);
        return std::nullopt;
    }
    if (times.size() < static_cast<std::size_t>(kMaxFailures))
        return std::nullopt;
    // Free again once all but four of them have left the window.
    const Clock::time_point free = times[times.size() - kMaxFailures] + kWindow;
    const auto left = std::chrono::ceil<std::chrono::seconds>(free - now);
    return std::max(left, std::chrono::seconds(1));
}

std::optional<std::chrono::seconds>
LoginThrottle::wait(std::string_view name, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(m_lock);
    const auto byName = waitFor(NameKey(name), now);
    const auto byAddress = waitFor(AddressKey(address), now);
    if (byName && byAddress)
        return std::max(*byName, *byAddress);
    return byName ? byName : byAddress;
}

void LoginThrottle::failed(std::string_view name, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(m_lock);
    if (m_failures.size() >= kMaxKeys)
        prune(now);
    for (const std::string& key : {NameKey(name), AddressKey(address)}) {
        auto& times = m_failures[key];
        times.push_back(now);
        // More than the last few are never needed.
        while (times.size() > static_cast<std::size_t>(kMaxFailures))
            times.pop_front();
    }
}

void LoginThrottle::succeeded(std::string_view name) {
    std::lock_guard lock(m_lock);
    m_failures.erase(NameKey(name));
}

void LoginThrottle::prune(Clock::time_point now) {
    for (auto it = m_failures.begin(); it != m_failures.end();)
        it = (it->second.empty() || it->second.back() + kWindow <= now) ? m_failures.erase(it)
                                                                        : std::next(it);
    // Still full: the keys whose last failure is oldest go, half of them.
    if (m_failures.size() >= kMaxKeys) {
        std::vector<std::pair<Clock::time_point, std::string>> ages;
        ages.reserve(m_failures.size());
        for (const auto& [key, times] : m_failures)
            ages.emplace_back(times.back(), key);
        std::nth_element(ages.begin(), ages.begin() + static_cast<long>(ages.size() / 2),
                         ages.end());
        for (std::size_t i = 0; i < ages.size() / 2; ++i)
            m_failures.erase(ages[i].second);
    }
}

} // namespace ardentia::web
