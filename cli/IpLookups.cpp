#include "cli/IpLookups.h"

#include "cli/JsonText.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace ardentia::cli {

namespace {

std::string Dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

IpEntryTexts::IpEntryTexts(const TQQWry& reader)
    : m_texts(static_cast<std::size_t>(std::max<std::int64_t>(reader.GetEntryCount(), 0)) + 1) {}

IpEntryTexts::~IpEntryTexts() {
    for (auto& text : m_texts)
        delete text.load(std::memory_order_relaxed);
}

const std::string* IpEntryTexts::find(std::int64_t entry) const {
    if (entry < 0 || static_cast<std::size_t>(entry) >= m_texts.size())
        return nullptr;
    return m_texts[static_cast<std::size_t>(entry)].load(std::memory_order_acquire);
}

const std::string* IpEntryTexts::publish(std::int64_t entry, std::unique_ptr<std::string> text) {
    if (entry < 0 || static_cast<std::size_t>(entry) >= m_texts.size())
        return nullptr;
    const std::string* expected = nullptr;
    if (m_texts[static_cast<std::size_t>(entry)].compare_exchange_strong(
            expected, text.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return text.release();
    return expected;
}

IpLines::IpLines(const TQQWry& reader, IpEntryTexts& entries)
    : m_reader(reader), m_entries(entries) {}

void IpLines::append(std::string_view address, std::string& out) {
    std::int64_t entry = 0;
    try {
        entry = m_reader.FindEntry(address);
    } catch (const Error& e) {
        out += Dump({{"address", address}, {"error", e.what()}});
        out += '\n';
        return;
    }
    out += "{\"address\":";
    // Printable ASCII needs no escaping; anything else goes through the JSON library, which also
    // mends what is no UTF-8.
    if (IsPlain(address)) {
        out += '"';
        out += address;
        out += '"';
    } else {
        out += Dump(nlohmann::ordered_json(address));
    }
    if (const std::string* known = m_entries.find(entry)) {
        out += *known;
        return;
    }
    auto made = std::make_unique<std::string>(makeEntry(entry));
    const std::string* kept = m_entries.publish(entry, std::move(made));
    out += kept ? *kept : makeEntry(entry); // outside the entries: made each time
}

std::string IpLines::makeEntry(std::int64_t entry) {
    std::string text;
    try {
        m_reader.EntryFields(m_fields, entry);
        text += ",\"entry\":";
        text += std::to_string(entry);
        text += ",\"fields\":[";
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            text += i ? ",\"" : "\"";
            text += field(m_fields[i]);
            text += '"';
        }
        // The conversion keeps "(" and ")" as they are and parts the texts around them as it
        // would alone (a byte it cannot convert becomes "?" by itself).
        text += "],\"location\":\"";
        text += field(m_fields[2]);
        text += '(';
        text += field(m_fields[3]);
        text += ")\"";
    } catch (const Error& e) {
        text = ",\"error\":" + Dump(e.what());
    }
    text += "}\n";
    return text;
}

bool IpLines::IsPlain(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

std::string_view IpLines::field(const std::string& gbk) {
    // Plain ASCII (the addresses, many operators' names) is the same in both and needs no
    // escaping; the rest is converted once per text.
    if (IsPlain(gbk))
        return gbk;
    if (const auto found = m_converted.find(gbk); found != m_converted.end())
        return found->second;
    std::string json;
    AppendJsonString(json, GbkToUtf8(gbk));
    return m_converted.emplace(gbk, json.substr(1, json.size() - 2)).first->second;
}

// One thread with lines of its own, making the lines of the batches handed to it in turn.
class IpLookups::Worker {
public:
    Worker(const TQQWry& reader, IpLookups& owner)
        : m_lines(reader, owner.m_entries), m_owner(owner), m_thread([this] { run(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::future<std::string> submit(Batch batch) {
        std::packaged_task<std::string()> task([this, batch = std::move(batch)] {
            std::string out = m_owner.takeSpare();
            std::uint32_t begin = 0;
            for (const std::uint32_t end : batch.ends) {
                m_lines.append(std::string_view(batch.bytes).substr(begin, end - begin), out);
                begin = end;
            }
            return out;
        });
        auto done = task.get_future();
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return done;
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<std::string()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                if (m_stop)
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task(); // what it throws goes to its future
        }
    }

    IpLines m_lines; // touched by this worker's thread only
    IpLookups& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<std::string()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread; // last: started once the rest is ready
};

IpLookups::IpLookups(const TQQWry& reader, std::ostream& out) : m_out(out), m_entries(reader) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < cores; ++i)
        m_workers.push_back(std::make_unique<Worker>(reader, *this));
}

IpLookups::~IpLookups() = default;

void IpLookups::lookUp(std::string_view address) {
    m_batch.bytes.append(address);
    m_batch.ends.push_back(static_cast<std::uint32_t>(m_batch.bytes.size()));
    if (m_batch.ends.size() >= kBatchLines || m_batch.bytes.size() >= (1u << 30))
        submit();
}

void IpLookups::submit() {
    if (m_batch.ends.empty())
        return;
    m_pending.push_back(m_workers[m_next]->submit(std::move(m_batch)));
    m_next = (m_next + 1) % m_workers.size();
    m_batch = {};
    // A few batches ahead per thread keep them busy; more would only take memory.
    while (m_pending.size() > 2 * m_workers.size())
        writeFront();
}

void IpLookups::writeFront() {
    std::string lines = m_pending.front().get();
    m_pending.pop_front();
    m_out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    lines.clear();
    const std::lock_guard lock(m_spareMutex);
    m_spare.push_back(std::move(lines));
}

std::string IpLookups::takeSpare() {
    {
        const std::lock_guard lock(m_spareMutex);
        if (!m_spare.empty()) {
            std::string spare = std::move(m_spare.back());
            m_spare.pop_back();
            return spare;
        }
    }
    std::string fresh;
    fresh.reserve(kBatchLines * 160);
    return fresh;
}

void IpLookups::finish() {
    submit();
    while (!m_pending.empty())
        writeFront();
}

} // namespace ardentia::cli
