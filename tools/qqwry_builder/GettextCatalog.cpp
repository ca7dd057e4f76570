/*
 * Reads a whole .mo file into memory, finds its byte order from the magic number, then walks the
 * original and translated string tables side by side by index. CatalogBytes bounds-checks every
 * word and string read and reports any overrun as a BuildError naming the file. Only plain
 * messages with a non-empty translation reach the map.
 */
#include "GettextCatalog.h"

#include "DataFileWriter.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

namespace ardentia::tools {

namespace {

// The catalogue's magic number, compared in both byte orders.
constexpr std::uint32_t kMagic = 0x950412de;

// Holds the file bytes and their byte order; every read is bounds-checked and fails with
// BuildError.
class CatalogBytes {
public:
    CatalogBytes(std::string bytes, std::string path)
        : m_bytes(std::move(bytes)), m_path(std::move(path)) {
        // The header words up to offset 20 (magic, revision, count and the two table offsets) must
        // exist.
        if (m_bytes.size() < 20)
            Fail();
        const std::uint32_t magic = Word(0, false);
        // The magic read little-endian, then big-endian, picks the order used for all later words.
        if (magic == kMagic)
            m_bigEndian = false;
        else if (Word(0, true) == kMagic)
            m_bigEndian = true;
        else
            Fail();
    }

    std::uint32_t Word(std::uint64_t offset) const { return Word(offset, m_bigEndian); }

    // The string of table entry i of the table at tableOffset (length, offset pairs).
    std::string_view String(std::uint64_t tableOffset, std::uint64_t i) const {
        // Each table entry is 8 bytes, a length and then an offset.
        const std::uint64_t length = Word(tableOffset + 8 * i);
        const std::uint64_t offset = Word(tableOffset + 8 * i + 4);
        // The sum is done in 64 bits, so a huge offset cannot wrap past the size check.
        if (offset + length > m_bytes.size())
            Fail();
        return std::string_view(m_bytes).substr(offset, length);
    }

private:
    std::uint32_t Word(std::uint64_t offset, bool bigEndian) const {
        if (offset + 4 > m_bytes.size())
            Fail();
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Big-endian takes the bytes in order and little-endian takes them reversed, most
            // significant first.
            const auto byte = static_cast<unsigned char>(m_bytes[offset + (bigEndian ? i : 3 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    [[noreturn]] void Fail() const { throw BuildError(m_path + ": not a gettext catalogue (.mo)"); }

    std::string m_bytes;
    std::string m_path;
    bool m_bigEndian = false;
};

} // namespace

std::unordered_map<std::string, std::string> ReadGettextCatalog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw BuildError(path + ": cannot be read");
    CatalogBytes catalog(std::string(std::istreambuf_iterator<char>(in), {}), path);

    // The message count and the offsets of the two tables, at header offsets 8, 12 and 16.
    const std::uint32_t count = catalog.Word(8);
    const std::uint32_t originals = catalog.Word(12);
    const std::uint32_t translations = catalog.Word(16);
    std::unordered_map<std::string, std::string> messages;
    // The count comes from the file, but every read it causes is bounds-checked.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view original = catalog.String(originals, i);
        // A context is joined by EOT, plural forms by NUL.
        if (original.empty() || original.find('\x04') != std::string_view::npos ||
            original.find('\0') != std::string_view::npos)
            continue;
        const std::string_view translated = catalog.String(translations, i);
        // An empty translation means untranslated and is skipped; for a repeated original, emplace
        // keeps the first.
        if (!translated.empty())
            messages.emplace(original, translated);
    }
    return messages;
}

} // namespace ardentia::tools
