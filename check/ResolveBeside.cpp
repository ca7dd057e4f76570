#include "check/ResolveBeside.h"

#include "location/HostAddress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace ardentia {

namespace {

std::string resolve(const std::string& hostName) {
    std::string address;
    ResolveHostAddress(hostName, address);
    return address;
}

// One thread kept for the rest of the program resolves one name at a time: a batch run resolves a
// name per site, and starting a thread for each costs more than a look-up in a hosts file.
class ResolverThread {
public:
    // Never destroyed: its thread may still be waiting for work when the program ends.
    static ResolverThread& instance() {
        static ResolverThread* const thread = new ResolverThread;
        return *thread;
    }

    // nullopt when the thread is busy for another caller (a call from inside the events it lets
    // through); that caller then resolves some other way.
    std::optional<std::string> resolve(const std::string& hostName, EventPacer& events) {
        if (m_busy.exchange(true))
            return std::nullopt;
        struct Release {
            std::atomic<bool>& busy;
            ~Release() { busy = false; }
        } release{m_busy};
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = ++m_requested;
        m_name = hostName;
        m_signal.notify_all();
        while (!m_signal.wait_for(lock, events.untilDue(), [&] { return m_served == ticket; })) {
            lock.unlock();
            events.letThroughWhenDue();
            lock.lock();
        }
        return std::move(m_address);
    }

private:
    ResolverThread() {
        std::thread([this] { serve(); }).detach();
    }

    // A caller that left early (its events threw) leaves its ticket behind; the next
    // caller's ticket is served after it, and only the answer to its own ticket ends its wait.
    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_signal.wait(lock, [this] { return m_requested != m_taken; });
            m_taken = m_requested;
            const std::string name = m_name;
            lock.unlock();
            std::string address = ardentia::resolve(name);
            lock.lock();
            m_address = std::move(address);
            m_served = m_taken;
            m_signal.notify_all();
        }
    }

    std::atomic<bool> m_busy{false}; // one caller at a time
    std::mutex m_mutex;              // guards the fields below
    std::condition_variable m_signal;
    std::string m_name;
    std::string m_address;
    std::uint64_t m_requested = 0; // the last ticket handed out
    std::uint64_t m_taken = 0;     // the last ticket the thread began to resolve
    std::uint64_t m_served = 0;    // the last ticket whose address is in m_address
};

} // namespace

std::string ResolveLettingEventsThrough(const std::string& hostName, EventPacer* events) {
    if (!events || !events->active())
        return resolve(hostName);
    if (auto address = ResolverThread::instance().resolve(hostName, *events))
        return std::move(*address);
    auto pending = std::async(std::launch::async, [hostName] { return resolve(hostName); });
    while (pending.wait_for(events->untilDue()) != std::future_status::ready)
        events->letThroughWhenDue();
    return pending.get();
}

} // namespace ardentia
