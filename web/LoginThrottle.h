#pragma once
// The brake on guessing passwords: five failed logins for one name, or from one address, within
// 15 minutes, and further tries with that name or from that address are refused (429) until those
// 15 minutes have passed (the first of the five is 15 minutes old); refused tries do not count.
// Names without a user count like any other, so that the answer tells nothing of which names exist.

#include "web/AccessStore.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ardentia::web {

class LoginThrottle {
public:
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::minutes kWindow{15};
    // Names and addresses remembered at once; the oldest are forgotten first past this.
    static constexpr std::size_t kMaxKeys = 20'000;

    // How long a try with this name from this address must wait; nullopt when it may go on.
    std::optional<std::chrono::seconds> wait(std::string_view name, std::string_view address,
                                             Clock::time_point now);
    void failed(std::string_view name, std::string_view address, Clock::time_point now);
    // A right password clears the failures of its name (not of the address).
    void succeeded(std::string_view name);

private:
    std::optional<std::chrono::seconds> waitFor(const std::string& key, Clock::time_point now);
    void prune(Clock::time_point now);

    std::mutex m_lock;
    // "n:" + name or "a:" + address -> the times of its failures within the window, oldest first.
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_failures;
};

} // namespace ardentia::web
