#include "cli/IpLookups.h"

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

// A text in JSON's quotes, as the JSON library writes valid UTF-8 (non-ASCII as it is).
void AppendJsonString(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

void IpLines::Free::operator()(Kept* kept) const {
    std::free(kept);
}

IpLines::IpLines(const TQQWry& reader)
    : m_reader(reader),
      m_entries(static_cast<std::size_t>(std::max<std::int64_t>(reader.GetEntryCount(), 0)) + 1),
      // calloc: the table's pages stay unmapped zero pages until an entry on them is made.
      m_kept(static_cast<Kept*>(std::calloc(m_entries, sizeof(Kept)))) {
    if (!m_kept)
        throw std::bad_alloc();
}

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
    if (std::all_of(address.begin(), address.end(),
                    [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; })) {
        out += '"';
        out += address;
        out += '"';
    } else {
        out += Dump(nlohmann::ordered_json(address));
    }
    out += afterAddress(entry);
}

std::string_view IpLines::afterAddress(std::int64_t entry) {
    const bool kept = entry >= 0 && static_cast<std::size_t>(entry) < m_entries;
    if (kept && m_kept[entry].length > 0)
        return std::string_view(m_texts).substr(m_kept[entry].offset, m_kept[entry].length);
    const std::size_t start = m_texts.size();
    try {
        m_reader.EntryFields(m_fields, entry);
        m_texts += ",\"entry\":";
        m_texts += std::to_string(entry);
        m_texts += ",\"fields\":[";
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            m_texts += i ? ",\"" : "\"";
            m_texts += field(m_fields[i]);
            m_texts += '"';
        }
        // The conversion keeps "(" and ")" as they are and parts the texts around them as it
        // would alone (a byte it cannot convert becomes "?" by itself).
        m_texts += "],\"location\":\"";
        m_texts += field(m_fields[2]);
        m_texts += '(';
        m_texts += field(m_fields[3]);
        m_texts += ")\"";
    } catch (const Error& e) {
        m_texts.resize(start);
        m_texts += ",\"error\":";
        m_texts += Dump(e.what());
    }
    m_texts += "}\n";
    const std::string_view text = std::string_view(m_texts).substr(start);
    if (kept)
        m_kept[entry] = {start, static_cast<std::uint32_t>(text.size())};
    return text;
}

const std::string& IpLines::field(const std::string& gbk) {
    if (const auto found = m_converted.find(gbk); found != m_converted.end())
        return found->second;
    std::string json;
    AppendJsonString(json, GbkToUtf8(gbk));
    return m_converted.emplace(gbk, json.substr(1, json.size() - 2)).first->second;
}

// One thread with lines of its own, making the lines of the batches handed to it in turn.
class IpLookups::Worker {
public:
    explicit Worker(const TQQWry& reader) : m_lines(reader), m_thread([this] { run(); }) {}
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
            std::string out;
            out.reserve(batch.ends.size() * 128);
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
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<std::string()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread; // last: started once the rest is ready
};

IpLookups::IpLookups(const TQQWry& reader, std::ostream& out) : m_out(out) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < cores; ++i)
        m_workers.push_back(std::make_unique<Worker>(reader));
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
    const std::string lines = m_pending.front().get();
    m_pending.pop_front();
    m_out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

void IpLookups::finish() {
    submit();
    while (!m_pending.empty())
        writeFront();
}

} // namespace ardentia::cli
