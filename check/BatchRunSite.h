#pragma once
// What the batch run and its several-queries-in-flight part share: a site as the run takes it
// from the list, and small helpers. Internal to check/.

#include "check/SiteAddress.h"
#include "store/CheckDate.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace ardentia::batchrun {

using Clock = std::chrono::steady_clock;

inline std::int64_t idOf(const std::string& text) {
    std::int64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return id;
}

struct SiteToCheck {
    std::string siteId;
    std::string written;    // the address as the record holds it
    SiteAddress address;    // read from it once
    std::string isRegister; // as stored when the run began
};

template <typename Callback, typename... Args> void call(const Callback& callback, Args&&... args) {
    if (callback)
        callback(std::forward<Args>(args)...);
}

inline std::string now() {
    return CheckDateText(std::chrono::system_clock::now());
}

// Why the latest registry query failed: noted by whichever thread ran it, read by the run's.
class LastFailure {
public:
    void note(const std::string& why) {
        const std::lock_guard lock(m_mutex);
        m_why = why;
    }
    std::string get() const {
        const std::lock_guard lock(m_mutex);
        return m_why;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_why;
};

inline bool mayHaveLostFiling(const SiteToCheck& site) {
    return site.isRegister == "已备案" || site.isRegister == "审核中";
}

} // namespace ardentia::batchrun
