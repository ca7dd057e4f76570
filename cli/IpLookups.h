#pragma once
// The lines korvane-cli's ip prints for many addresses: one JSON object a line, made on as many
// threads as the machine has cores (up to four) and written in the order of the addresses.

#include "cli/ParallelLines.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// What a line says after the address depends only on the entry: made once per entry and shared
// by the threads. Two threads may make the same entry at once; the first to publish it wins.
class IpEntryTexts {
public:
    explicit IpEntryTexts(const TQQWry& reader);
    ~IpEntryTexts();
    IpEntryTexts(const IpEntryTexts&) = delete;
    IpEntryTexts& operator=(const IpEntryTexts&) = delete;

    // The text of entry, or nullptr when it is not made yet (or lies outside the file's entries).
    const std::string* find(std::int64_t entry) const;
    // Keeps text as the entry's unless another thread was first; returns the one kept.
    const std::string* publish(std::int64_t entry, std::unique_ptr<std::string> text);

private:
    std::vector<std::atomic<const std::string*>> m_texts; // by entry number
};

// Makes the lines of addresses on one thread.
class IpLines {
public:
    IpLines(const TQQWry& reader, IpEntryTexts& entries);
    // Appends the address's line, with its line break, to out.
    void append(std::string_view address, std::string& out);

private:
    std::string makeEntry(std::int64_t entry);
    // A field's text in UTF-8, escaped for JSON, without its quotes.
    std::string_view field(const std::string& gbk);
    static bool IsPlain(std::string_view text);

    const TQQWry& m_reader;
    IpEntryTexts& m_entries;
    std::vector<std::string> m_fields;
    // Entries share few countries and operators: each such text is converted once.
    std::unordered_map<std::string, std::string> m_converted;
};

class IpLookups {
public:
    IpLookups(const TQQWry& reader, std::ostream& out);
    ~IpLookups(); // stops the threads; lines not yet written are dropped
    IpLookups(const IpLookups&) = delete;
    IpLookups& operator=(const IpLookups&) = delete;

    void lookUp(std::string_view address) { m_lines.add(address); }
    // Writes every line still to come; rethrows what a thread failed with.
    void finish() { m_lines.finish(); }

private:
    IpEntryTexts m_entries; // before the threads that share it
    ParallelLines m_lines;
};

} // namespace ardentia::cli
