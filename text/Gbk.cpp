#include "text/Gbk.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace ardentia {

namespace {

// Length of the UTF-8 sequence that starts at s[0], or 0 when the bytes there are no valid one.
size_t utf8SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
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
            throw std::runtime_error(std::string("text conversion unavailable: ") + from + " -> " + to);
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

} // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    thread_local Converter conv("CP936", "UTF-8");
    // A valid character GBK cannot hold is skipped whole; an invalid byte alone.
    return conv.run(utf8, [](std::string_view rest) {
        const size_t n = utf8SequenceLength(rest);
        return n == 0 ? size_t{1} : n;
    });
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter conv("UTF-8", "CP936");
    return conv.run(gbk, [](std::string_view) { return size_t{1}; });
}

} // namespace ardentia
