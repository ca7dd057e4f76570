#include "settings/IniText.h"
#include "text/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace ardentia {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsEol(char c) {
    return c == '\n' || c == '\r';
}

int OctDigit(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// One UTF-16 code unit (what QSettings makes of an escape) as UTF-8; a lone surrogate cannot be
// one and becomes U+FFFD.
void AppendCodeUnit(std::string& out, unsigned unit) {
    unit &= 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDFFF)
        unit = 0xFFFD;
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

void ChopTrailingBlanks(std::string& text, std::size_t limit) {
    while (text.size() > limit && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
}

} // namespace

IniText::IniText(std::string text) : m_text(std::move(text)) {
    if (std::string_view(m_text).starts_with(kByteOrderMark))
        m_bodyStart = kByteOrderMark.size();
    // New lines follow the file's own line ends.
    if (const auto eol = m_text.find_first_of("\r\n"); eol != std::string::npos)
        m_eol = m_text.compare(eol, 2, "\r\n") == 0 ? "\r\n" : m_text.substr(eol, 1);
    scan();
}

std::size_t IniText::lineEndAfter(std::size_t position) const {
    const std::size_t n = m_text.size();
    while (position < n && !IsEol(m_text[position]))
        ++position;
    if (position < n && m_text[position] == '\r')
        ++position;
    if (position < n && m_text[position] == '\n')
        ++position;
    return position;
}

// Splits the text into logical lines as QSettings does: a line begins at its first non-blank
// byte; an end of line inside quotes or after a backslash does not end it; a ';' outside quotes
// begins a comment that runs to the end of the physical line.
void IniText::scan() {
    m_topLevel.clear();
    m_generalHeaderEnd.reset();
    m_openLineStart.reset();
    const std::string& t = m_text;
    const std::size_t n = t.size();
    bool topLevel = true;
    std::size_t pos = m_bodyStart;
    std::size_t physicalLineStart = pos;
    while (pos < n) {
        while (pos < n && IsBlank(t[pos])) {
            if (IsEol(t[pos]))
                physicalLineStart = pos + 1;
            ++pos;
        }
        if (pos >= n)
            break;
        const std::size_t start = pos;
        if (t[pos] == ';') {
            pos = lineEndAfter(pos);
            physicalLineStart = pos;
            continue;
        }
        bool inQuotes = false;
        bool continued = false; // the last byte read is an escaped end of line, or a lone '\\'
        std::size_t equals = std::string::npos;
        std::size_t i = pos;
        while (i < n) {
            const char c = t[i];
            if ((IsEol(c) || c == ';') && !inQuotes)
                break;
            ++i;
            continued = false;
            if (c == '=' && !inQuotes && equals == std::string::npos) {
                equals = i - 1;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == '\\') {
                continued = i >= n;
                if (i < n) {
                    const char escaped = t[i++];
                    continued = IsEol(escaped);
                    if (i < n &&
                        ((escaped == '\n' && t[i] == '\r') || (escaped == '\r' && t[i] == '\n')))
                        ++i;
                }
            }
        }
        const std::size_t end = i;
        // A line that the end of the text cuts off inside quotes or after an escaped end of line
        // would take in whatever came after it.
        if (end == n && (inQuotes || continued))
            m_openLineStart = physicalLineStart;
        const std::size_t lineEnd = lineEndAfter(end);
        const std::string_view content(t.data() + start, end - start);
        if (content.front() == '[') {
            const std::size_t close = content.find(']');
            const std::string_view name = IniTrimmed(content.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            topLevel = EqualsIgnoringAsciiCase(name, "general");
            if (topLevel && !m_generalHeaderEnd)
                m_generalHeaderEnd = lineEnd;
        } else if (topLevel && equals != std::string::npos) {
            m_topLevel.push_back({physicalLineStart, start, end, lineEnd,
                                  IniUnescapeKey(IniTrimmed(t.substr(start, equals - start))),
                                  std::string_view(t.data() + equals + 1, end - equals - 1)});
        }
        pos = lineEnd;
        physicalLineStart = lineEnd;
    }
}

std::optional<std::string> IniText::value(std::string_view key) const {
    for (auto entry = m_topLevel.rbegin(); entry != m_topLevel.rend(); ++entry)
        if (entry->key == key)
            return IniUnescapeValue(entry->rawValue);
    return std::nullopt;
}

void IniText::insertLine(std::size_t position, const std::string& line) {
    // A last line without its end of line gets one first.
    const bool needsEol =
        position == m_text.size() && position > m_bodyStart && !IsEol(m_text[position - 1]);
    m_text.insert(position, (needsEol ? m_eol : std::string()) + line + m_eol);
}

std::optional<std::size_t> IniText::insertionPoint() const {
    if (!m_topLevel.empty()) {
        const Entry& last = m_topLevel.back();
        if (last.lineEnd < m_text.size() || m_openLineStart != last.lineStart)
            return last.lineEnd;
        // The section's last line is left open at the end of the text (a hand edit ending in
        // '\\' or an open quote): the new line goes before it, so that it does not become part of
        // that value.
        return last.lineStart;
    }
    // After the [General] header, unless the header's line itself is left open: then a new
    // section at the top.
    if (m_generalHeaderEnd && (*m_generalHeaderEnd < m_text.size() || !m_openLineStart))
        return m_generalHeaderEnd;
    return std::nullopt;
}

std::vector<std::string> IniText::keys() const {
    std::vector<std::string> keys;
    for (const Entry& entry : m_topLevel)
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end())
            keys.push_back(entry.key);
    return keys;
}

void IniText::setValue(std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + '=' + IniEscapeValue(value);
    std::vector<const Entry*> same;
    for (const Entry& entry : m_topLevel)
        if (entry.key == key)
            same.push_back(&entry);

    if (!same.empty()) {
        // From the back, so that the earlier positions still hold.
        const Entry& last = *same.back();
        // Blanks before a comment after the value stay with the comment.
        std::size_t end = last.contentEnd;
        while (end > last.contentStart && (m_text[end - 1] == ' ' || m_text[end - 1] == '\t'))
            --end;
        m_text.replace(last.contentStart, end - last.contentStart, line);
        for (auto it = same.rbegin() + 1; it != same.rend(); ++it) {
            const std::size_t start = (*it)->lineStart, length = (*it)->lineEnd - start;
            // What follows the text's first line must not come to stand where a byte order mark
            // is read: a blank line stays there instead.
            if (start == 0 &&
                std::string_view(m_text).substr(start + length).starts_with(kByteOrderMark))
                m_text.replace(start, length, m_eol);
            else
                m_text.erase(start, length);
        }
    } else if (const auto position = insertionPoint()) {
        insertLine(*position, line);
    } else {
        // QSettings writes the top-level section first, a blank line before the next one.
        const bool more = m_bodyStart < m_text.size();
        m_text.insert(m_bodyStart, "[General]" + m_eol + line + m_eol + (more ? m_eol : ""));
    }
    scan();
}

std::string IniEscapeValue(std::string_view value) {
    std::string in(value);
    if (in.starts_with('@'))
        in.insert(in.begin(), '@');
    std::string out;
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    const auto hexEscape = [&out](unsigned char c) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\x";
        if (c >= 16)
            out += kDigits[c >> 4];
        out += kDigits[c & 15];
    };
    for (const char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // After a hexadecimal escape a hex digit would be read as part of it.
        if (escapeNextIfHexDigit && HexDigitValue(c) >= 0) {
            hexEscape(byte);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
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
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += c;
            break;
        default:
            if (byte <= 0x1F) {
                hexEscape(byte);
                escapeNextIfHexDigit = true;
            } else {
                out += c;
            }
        }
    }
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

std::string IniUnescapeValue(std::string_view raw) {
    std::string out;
    std::size_t i = 0;
    const std::size_t n = raw.size();
    bool inQuotes = false;
    bool quoted = false;
    bool chop = true; // QSettings keeps trailing blanks when the value ends inside an escape
    // Trailing blanks are dropped, but not those that come from quotes or escapes.
    std::size_t chopLimit = 0;
    const auto skipBlanks = [&] {
        while (i < n && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i >= n) {
                chop = false;
                break;
            }
            const char e = raw[i++];
            switch (e) {
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case '"':
            case '?':
            case '\'':
            case '\\':
                out += e;
                break;
            case 'x': {
                // "\x" without digits stands for nothing.
                if (i >= n)
                    chop = false;
                if (i >= n || HexDigitValue(raw[i]) < 0)
                    break;
                unsigned unit = 0;
                while (i < n && HexDigitValue(raw[i]) >= 0)
                    unit = (unit << 4) + static_cast<unsigned>(HexDigitValue(raw[i++]));
                AppendCodeUnit(out, unit);
                break;
            }
            case '\n':
            case '\r':
                // A continued line: the end of line is dropped.
                if (i < n && IsEol(raw[i]) && raw[i] != e)
                    ++i;
                break;
            default:
                if (OctDigit(e) >= 0) {
                    unsigned unit = static_cast<unsigned>(OctDigit(e));
                    while (i < n && OctDigit(raw[i]) >= 0)
                        unit = (unit << 3) + static_cast<unsigned>(OctDigit(raw[i++]));
                    AppendCodeUnit(out, unit);
                }
                // Any other escaped byte is dropped.
                break;
            }
            chopLimit = out.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
            chopLimit = out.size();
        } else {
            const std::size_t from = i;
            while (i < n && raw[i] != '\\' && raw[i] != '"')
                ++i;
            out.append(raw.substr(from, i - from));
            if (inQuotes)
                chopLimit = out.size();
        }
    }
    if (!quoted && chop)
        ChopTrailingBlanks(out, chopLimit);
    if (out.starts_with("@@"))
        out.erase(0, 1);
    return out;
}

std::string_view IniTrimmed(std::string_view text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string IniUnescapeKey(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\\') {
            out += '/';
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < raw.size()) {
            const bool wide = raw[i + 1] == 'U';
            const std::size_t first = i + (wide ? 2 : 1);
            const std::size_t digits = wide ? 4 : 2;
            if (first + digits <= raw.size()) {
                unsigned unit = 0;
                bool ok = true;
                for (std::size_t d = 0; d < digits; ++d) {
                    const int h = HexDigitValue(raw[first + d]);
                    ok = ok && h >= 0;
                    unit = (unit << 4) + static_cast<unsigned>(std::max(h, 0));
                }
                if (ok) {
                    AppendCodeUnit(out, unit);
                    i = first + digits;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace ardentia
