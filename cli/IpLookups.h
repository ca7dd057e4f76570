#pragma once
// The lines korvane-cli's ip prints for many addresses: one JSON object a line, made on as many
// threads as the machine has cores (up to four) and written in the order of the addresses.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ardentia {
class TQQWry;
}

namespace ardentia::cli {

// Makes the line of one address. What a line says after the address depends only on the entry,
// so it is made once per entry and kept; field texts are converted once each. One object serves
// one thread.
class IpLines {
public:
    explicit IpLines(const TQQWry& reader);
    // Appends the address's line, with its line break, to out.
    void append(std::string_view address, std::string& out);

private:
    std::string_view afterAddress(std::int64_t entry);
    const std::string& field(const std::string& gbk);

    struct Kept {
        std::uint64_t offset; // in m_texts
        std::uint32_t length; // 0: not made yet
    };
    struct Free {
        void operator()(Kept* kept) const;
    };

    const TQQWry& m_reader;
    std::size_t m_entries;                // entry numbers 0 .. m_entries - 1 are kept
    std::unique_ptr<Kept[], Free> m_kept; // zero pages until an entry is made
    std::string m_texts;                  // the made rests of lines, end to end
    std::vector<std::string> m_fields;
    std::unordered_map<std::string, std::string> m_converted;
};

class IpLookups {
public:
    IpLookups(const TQQWry& reader, std::ostream& out);
    ~IpLookups(); // stops the threads; lines not yet written are dropped
    IpLookups(const IpLookups&) = delete;
    IpLookups& operator=(const IpLookups&) = delete;

    void lookUp(std::string_view address);
    // Writes every line still to come; rethrows what a thread failed with.
    void finish();

private:
    class Worker;
    struct Batch {
        std::string bytes;               // the addresses end to end
        std::vector<std::uint32_t> ends; // where each ends in bytes
    };
    static constexpr std::size_t kBatchLines = 4096;

    void submit();
    void writeFront();

    std::ostream& m_out;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::size_t m_next = 0; // the worker the next batch goes to
    Batch m_batch;
    std::deque<std::future<std::string>> m_pending; // in the order of the batches
};

} // namespace ardentia::cli
