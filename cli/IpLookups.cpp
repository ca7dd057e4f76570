#include "cli/IpLookups.h"

#include "cli/JsonText.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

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

IpLookups::IpLookups(const TQQWry& reader, std::ostream& out)
    : m_entries(reader), m_lines(
                             [this, &reader]() -> ParallelLines::LineMaker {
                                 // Each thread its own lines; the entries' texts are shared.
                                 auto lines = std::make_shared<IpLines>(reader, m_entries);
                                 return [lines](std::string_view address, std::string& text) {
                                     lines->append(address, text);
                                 };
                             },
                             out, 160) {}

IpLookups::~IpLookups() = default;

} // namespace ardentia::cli
