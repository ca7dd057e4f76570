#include "cli/LookupCommands.h"

#include "check/QueryDomain.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace ardentia::cli {

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string dump(const nlohmann::ordered_json& json) {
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

// Look-ups of many addresses: one JSON object a line, written in large pieces. What a line says
// after the address depends only on the entry, so it is made once per entry and kept.
class IpLookups {
public:
    IpLookups(const TQQWry& reader, std::ostream& out)
        : m_reader(reader), m_out(out),
          m_kept(static_cast<std::size_t>(std::max<std::int64_t>(reader.GetEntryCount(), 0)) + 1) {
        m_buffer.reserve(kFlushBytes + 4096);
    }

    void lookUp(std::string_view address) {
        std::int64_t entry = 0;
        try {
            entry = m_reader.FindEntry(address);
        } catch (const Error& e) {
            m_buffer += dump({{"address", address}, {"error", e.what()}});
            m_buffer += '\n';
            flushIfFull();
            return;
        }
        m_buffer += "{\"address\":";
        appendAddress(address);
        m_buffer += afterAddress(entry);
        flushIfFull();
    }

    void flush() {
        m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        m_buffer.clear();
    }

private:
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void flushIfFull() {
        if (m_buffer.size() >= kFlushBytes)
            flush();
    }

    void appendAddress(std::string_view address) {
        // Printable ASCII needs no escaping; anything else goes through the JSON library, which
        // also mends what is no UTF-8.
        for (const char c : address) {
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
                m_buffer += nlohmann::json(address).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
                return;
            }
        }
        m_buffer += '"';
        m_buffer += address;
        m_buffer += '"';
    }

    // The rest of an entry's line after the address: its fields and location, or the error.
    std::string_view afterAddress(std::int64_t entry) {
        const bool known = entry >= 0 && static_cast<std::size_t>(entry) < m_kept.size();
        if (known && m_kept[entry].length > 0)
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
            // The conversion keeps "(" and ")" as they are and parts the texts around them as
            // it would alone (a byte it cannot convert becomes "?" by itself).
            m_texts += "],\"location\":\"";
            m_texts += field(m_fields[2]);
            m_texts += '(';
            m_texts += field(m_fields[3]);
            m_texts += ")\"";
        } catch (const Error& e) {
            m_texts.resize(start);
            m_texts += ",\"error\":";
            m_texts += dump(e.what());
        }
        m_texts += "}\n";
        const std::string_view text = std::string_view(m_texts).substr(start);
        if (known)
            m_kept[entry] = {start, static_cast<std::uint32_t>(text.size())};
        return text;
    }

    // A field's text in UTF-8, escaped for JSON without its quotes. Entries share few countries
    // and operators: each text is converted once.
    const std::string& field(const std::string& gbk) {
        if (const auto found = m_converted.find(gbk); found != m_converted.end())
            return found->second;
        std::string json;
        AppendJsonString(json, GbkToUtf8(gbk));
        return m_converted.emplace(gbk, json.substr(1, json.size() - 2)).first->second;
    }

    struct Kept {
        std::size_t offset = 0;
        std::uint32_t length = 0; // 0: not made yet
    };

    const TQQWry& m_reader;
    std::ostream& m_out;
    std::string m_buffer;
    std::vector<std::string> m_fields;
    std::string m_texts;      // the made lines' rests, end to end
    std::vector<Kept> m_kept; // by entry number
    std::unordered_map<std::string, std::string> m_converted;
};

} // namespace

void DomainCommand(const std::vector<std::string>& addresses, std::ostream& out) {
    // As the batch run: lower-cased while UTF-8 (in GBK a second byte may look like A to Z),
    // then derived from the GBK form.
    for (const std::string& address : addresses)
        out << GbkToUtf8(DeriveQueryDomain(Utf8ToGbk(lowerAscii(address)))) << '\n';
}

void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::istream& in, std::ostream& out) {
    const TQQWry reader(ipdb.string());
    IpLookups lookups(reader, out);
    for (const std::string& address : addresses) {
        if (address != "-") {
            lookups.lookUp(address);
            continue;
        }
        // One address a line; a CR before the line break goes with it.
        std::string carried;
        std::vector<char> chunk(1 << 16);
        const auto line = [&](std::string_view text) {
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            lookups.lookUp(text);
        };
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
            std::string_view rest(chunk.data(), static_cast<std::size_t>(in.gcount()));
            for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
                if (carried.empty()) {
                    line(rest.substr(0, end));
                } else {
                    carried.append(rest.substr(0, end));
                    line(carried);
                    carried.clear();
                }
                rest.remove_prefix(end + 1);
            }
            carried.append(rest);
        }
        if (!carried.empty())
            line(carried);
        if (in.bad())
            throw Error("cannot read the addresses from standard input");
    }
    lookups.flush();
}

} // namespace ardentia::cli
