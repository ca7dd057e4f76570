#pragma once
// The text of an INI file as the desktop program's QSettings (IniFormat) reads and writes it,
// edited in place. The programs share one such file, and QSettings keeps other groups in it
// (the grid's layout, for one): reading a key of the top-level section goes by QSettings' rules,
// and setting one changes only that key's line, so that every other section, key, comment and
// blank line stays as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class IniText {
public:
    explicit IniText(std::string text = {});

    // A key of the top-level section (QSettings' keys without a group: those under [General], in
    // any letter case, and those before the first section), its value unescaped as QSettings
    // reads it. The last one when the key is there more than once; nullopt when it is not there.
    std::optional<std::string> value(std::string_view key) const;

    // Sets a top-level key (a plain name: letters, digits, '_', '-', '.') to a text value,
    // written as QSettings writes a string. The key's last line is replaced and its earlier
    // duplicates dropped; a new key goes after the section's last key, or into a new [General]
    // section at the top of the file.
    void setValue(std::string_view key, std::string_view value);

    // The keys of the top-level section, each once, in the order they first appear.
    std::vector<std::string> keys() const;

    const std::string& text() const { return m_text; }

private:
    struct Entry {
        std::size_t lineStart;    // where its physical line begins
        std::size_t contentStart; // the key's first byte
        std::size_t contentEnd;   // after the value (a trailing comment is not part of it)
        std::size_t lineEnd;      // after the end of line that ends it (or the end of the text)
        std::string key;          // unescaped
        std::string_view rawValue;
    };

    void scan();
    std::size_t lineEndAfter(std::size_t position) const;
    void insertLine(std::size_t position, const std::string& line);
    // Where a new top-level key goes: after the section's last key or its header; nullopt: into
    // a new [General] section at the top.
    std::optional<std::size_t> insertionPoint() const;

    std::string m_text;
    std::string m_eol = "\n";
    std::size_t m_bodyStart = 0; // after a UTF-8 byte order mark
    std::vector<Entry> m_topLevel;
    std::optional<std::size_t> m_generalHeaderEnd; // after the first [General] header's line
    // Where the last line begins when the end of the text leaves it open (inside quotes, or after
    // an escaped end of line), so that anything appended would be read as part of it.
    std::optional<std::size_t> m_openLineStart;
};

// A string value as QSettings writes it: control characters, '"' and '\' escaped, the whole in
// quotes when it holds ';', ',' or '=' or begins or ends with a blank, and a leading '@' doubled.
std::string IniEscapeValue(std::string_view value);

// The text of a written value as QSettings reads a string from it: blanks around it dropped,
// quotes joined, escapes resolved, a doubled leading '@' made single. (A value with a ',' outside
// quotes is a list for QSettings; here its commas are kept as text.)
std::string IniUnescapeValue(std::string_view raw);

// The text without the white space (space, tab, line ends, vertical tab, form feed) at either
// end, as QSettings trims a key or a value.
std::string_view IniTrimmed(std::string_view text);

// A key as QSettings reads it: "%XX" and "%UXXXX" are characters, '\' is '/'.
std::string IniUnescapeKey(std::string_view raw);

} // namespace ardentia
