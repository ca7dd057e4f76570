#include "text/Gbk.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <stdexcept>

namespace ardentia {

namespace {

// Length of the UTF-8 sequence that starts at s[0], or 0 when the bytes there are no valid one.
size_t utf8SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    size_t len = b0 < 0x80           ? 1
                 : (b0 >> 5) == 0x6  ? 2
                 : (b0 >> 4) == 0xE  ? 3
                 : (b0 >> 3) == 0x1E ? 4
                                     : 0;
    if (len == 0 || len > s.size())
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0;
    return len;
}

// One iconv descriptor per direction and thread, opened on first use.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("text conversion unavailable: ") + from + " -> " +
                                     to);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in; skip(rest) tells how many bytes an unconvertible spot occupies.
    template <typename Skip> std::string run(std::string_view in, Skip skip) {
        std::string out;
        out.resize(in.size() * 2 + 16);
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            const size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: replace the spot by "?" and go on after it.
            size_t n = skip(std::string_view(src, srcLeft));
            if (n == 0 || n > srcLeft)
                n = 1;
            src += n;
            srcLeft -= n;
            if (used == out.size())
                out.resize(out.size() * 2);
            out[used++] = '?';
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t m_cd;
};

// The whole text through iconv: for texts with bytes that are no UTF-8, or characters past the
// Basic Multilingual Plane.
std::string Utf8ToGbkByIconv(std::string_view utf8) {
    thread_local Converter conv("CP936", "UTF-8");
    // A valid character GBK cannot hold is skipped whole; an invalid byte alone.
    return conv.run(utf8, [](std::string_view rest) {
        const size_t n = utf8SequenceLength(rest);
        return n == 0 ? size_t{1} : n;
    });
}

// What each character of the Basic Multilingual Plane becomes in GBK, learnt from iconv the first
// time it is met: 0 while not known, else the number of bytes (1 or 2) from bit 16 and the bytes
// below it, the first one high. GBK keeps no state from one character to the next, so a text
// converted a character at a time reads exactly as one converted whole. Threads that learn the
// same character store the same value.
std::atomic<std::uint32_t> g_gbkOf[0x10000];

std::uint32_t LearnGbk(std::uint32_t code, std::string_view character) {
    const std::string gbk = Utf8ToGbkByIconv(character);
    std::uint32_t entry = 0;
    if (gbk.size() == 1)
        entry = 1u << 16 | static_cast<unsigned char>(gbk[0]);
    else if (gbk.size() == 2)
        entry =
            2u << 16 | static_cast<unsigned char>(gbk[0]) << 8 | static_cast<unsigned char>(gbk[1]);
    else
        return 0;
    g_gbkOf[code].store(entry, std::memory_order_relaxed);
    return entry;
}

} // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    std::string out;
    AppendUtf8AsGbk(out, utf8);
    return out;
}

void AppendUtf8AsGbk(std::string& out, std::string_view utf8) {
    const std::size_t start = out.size();
    // No character takes more bytes in GBK than in UTF-8.
    out.resize(start + utf8.size());
    char* to = out.data() + start;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const auto byIconv = [&] {
        out.resize(start);
        out += Utf8ToGbkByIconv(utf8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            *to++ = static_cast<char>(lead); // ASCII is the same in GBK
            ++i;
            continue;
        }
        // A character of two or three bytes, checked strictly; anything else goes to iconv.
        std::uint32_t code = 0;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < utf8.size() && (byte(i + 1) & 0xC0) == 0x80) {
            code = (lead & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && i + 2 < utf8.size() &&
                   (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80) {
            code = (lead & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
            length = 3;
            if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))
                return byIconv();
        } else {
            return byIconv();
        }
        std::uint32_t entry = g_gbkOf[code].load(std::memory_order_relaxed);
        if (entry == 0 && (entry = LearnGbk(code, utf8.substr(i, length))) == 0)
            return byIconv();
        if (entry >> 16 == 2)
            *to++ = static_cast<char>(entry >> 8 & 0xFF);
        *to++ = static_cast<char>(entry & 0xFF);
        i += length;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter conv("UTF-8", "CP936");
    return conv.run(gbk, [](std::string_view) { return size_t{1}; });
}

} // namespace ardentia
