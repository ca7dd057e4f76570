#include "check/SiteAddress.h"

#include "text/Gbk.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <idn2.h>
#include <libpsl.h>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace ardentia {

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

struct IdnFree {
    void operator()(void* p) const { idn2_free(p); }
};
template <typename T> using IdnText = std::unique_ptr<T, IdnFree>;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Blanks: bytes of value 32 or less, as the system trims, and the ideographic space U+3000.
std::string_view trimBlanks(std::string_view text) {
    static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    for (;;) {
        if (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
            text.remove_prefix(1);
        else if (text.starts_with(kIdeographicSpace))
            text.remove_prefix(kIdeographicSpace.size());
        else
            break;
    }
    for (;;) {
        if (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
            text.remove_suffix(1);
        else if (text.ends_with(kIdeographicSpace))
            text.remove_suffix(kIdeographicSpace.size());
        else
            break;
    }
    return text;
}

SiteAddress noDomain(SiteAddress address, std::string why) {
    address.queryDomain.clear();
    address.queryDomainAscii.clear();
    address.error = std::move(why);
    return address;
}

SiteAddress unreadable(std::string why) {
    return noDomain(SiteAddress{}, std::move(why));
}

// One part of an IPv4 literal as a browser reads it: decimal, "0x" hexadecimal or, with a
// leading zero, octal. -1 when it is none of them or larger than 2^32.
std::int64_t ipv4Number(std::string_view part) {
    if (part.empty())
        return -1;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (const char c : part) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        if (digit >= base)
            return -1;
        value = value * base + digit;
        if (value > (std::int64_t{1} << 32))
            return -1;
    }
    return value;
}

std::vector<std::string_view> splitLabels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = host.find('.', begin);
        labels.push_back(host.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
        if (dot == std::string_view::npos)
            return labels;
        begin = dot + 1;
    }
}

// A host whose last label is a number is an IPv4 literal, or no host at all: "1.2.3.999" and
// "example.123" are refused, as browsers refuse them.
bool endsInNumber(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    bool digits = true;
    for (const char c : last)
        digits = digits && isDigit(c);
    return digits || ipv4Number(last) >= 0;
}

SiteAddress readIpv4(std::string_view host) {
    const std::vector<std::string_view> parts = splitLabels(host);
    if (parts.size() > 4)
        return unreadable("not a valid IPv4 address");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::int64_t number = ipv4Number(parts[i]);
        const bool last = i + 1 == parts.size();
        if (number < 0 || (!last && number > 255) ||
            (last &&
             static_cast<std::uint64_t>(number) >= (std::uint64_t{1} << (8 * (5 - parts.size())))))
            return unreadable("not a valid IPv4 address");
        value += last ? static_cast<std::uint64_t>(number)
                      : static_cast<std::uint64_t>(number) << (8 * (3 - i));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(value >> 24) & 255,
                  static_cast<unsigned>(value >> 16) & 255, static_cast<unsigned>(value >> 8) & 255,
                  static_cast<unsigned>(value) & 255);
    SiteAddress address;
    address.kind = HostKind::IPv4;
    address.host = address.lookupName = text;
    return noDomain(std::move(address), "an IP address");
}

SiteAddress readIpv6(std::string_view literal) {
    in6_addr bytes{};
    char text[INET6_ADDRSTRLEN] = {};
    const std::string zeroEnded(literal);
    if (::inet_pton(AF_INET6, zeroEnded.c_str(), &bytes) != 1 ||
        !::inet_ntop(AF_INET6, &bytes, text, sizeof text))
        return unreadable("not a valid IPv6 address");
    SiteAddress address;
    address.kind = HostKind::IPv6;
    address.host = address.lookupName = text;
    return noDomain(std::move(address), "an IP address");
}

// The full-width and ideographic full stops that UTS #46 maps to ".".
std::string withAsciiDots(std::string_view host) {
    static constexpr std::string_view kStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size();) {
        bool stop = false;
        for (const std::string_view s : kStops) {
            if (host.substr(i, s.size()) == s) {
                out += '.';
                i += s.size();
                stop = true;
                break;
            }
        }
        if (!stop)
            out += host[i++];
    }
    return out;
}

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The ASCII form of a host with international labels: each such label through UTS #46
// (non-transitional) and IDNA 2008; ASCII labels stay as they are, so that a name a browser takes
// (hyphens anywhere, say) is taken here too. nullopt, with why, when a label is refused.
std::optional<std::string> toAscii(std::string_view host, std::string& why) {
    const std::string mapped = withAsciiDots(host);
    std::string ascii;
    for (const std::string_view label : splitLabels(mapped)) {
        if (isAscii(label)) {
            ascii += label;
        } else {
            const std::string zeroEnded(label);
            uint8_t* out = nullptr;
            const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(zeroEnded.c_str()), &out,
                                          IDN2_NONTRANSITIONAL);
            const IdnText<uint8_t> owned(out);
            if (rc != IDN2_OK) {
                why = std::string("not a valid host name (") + idn2_strerror(rc) + ")";
                return std::nullopt;
            }
            ascii += reinterpret_cast<const char*>(out);
        }
        ascii += '.';
    }
    ascii.pop_back();
    return ascii;
}

// The Unicode form of an A-label ("xn--..."). One that came in as such is checked too (it must
// come back from its Unicode form unchanged); empty when it is not one that IDNA 2008 allows.
std::string unicodeLabel(std::string_view label, bool check) {
    const std::string zeroEnded(label);
    char* unicode = nullptr;
    if (idn2_to_unicode_8z8z(zeroEnded.c_str(), &unicode, 0) != IDN2_OK)
        return {};
    const IdnText<char> ownedUnicode(unicode);
    if (!check)
        return unicode;
    uint8_t* back = nullptr;
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(unicode), &back, IDN2_NONTRANSITIONAL);
    const IdnText<uint8_t> ownedBack(back);
    if (rc != IDN2_OK || zeroEnded != reinterpret_cast<const char*>(back))
        return {};
    return unicode;
}

const psl_ctx_t* suffixList() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* builtin = psl_builtin();
        return builtin ? builtin : psl_latest(nullptr);
    }();
    return list;
}

// Where each label of a name begins; a name of at most 253 bytes has at most 127 labels.
struct LabelStarts {
    std::array<std::uint16_t, kMaxName / 2 + 1> at{};
    std::size_t count = 0;
    void push(std::size_t start) { at[count++] = static_cast<std::uint16_t>(start); }
};

// The first label of the registrable domain: the label before the longest public suffix of the
// ICANN section (checked from the whole name on, as a shorter suffix may be public while a
// longer one is too). npos when the name itself is a public suffix.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Whether a suffix is public by the ICANN section. The public suffixes a thread met are kept:
// most names end in one of a few of them, and the list's answer for "com.cn" costs as much as
// reading a whole address.
bool isPublicSuffix(const char* suffix) {
    thread_local std::unordered_set<std::string, TextHash, std::equal_to<>> known;
    if (known.find(std::string_view(suffix)) != known.end())
        return true;
    if (!psl_is_public_suffix2(suffixList(), suffix, PSL_TYPE_ICANN))
        return false;
    if (known.size() < 65536)
        known.emplace(suffix);
    return true;
}

std::size_t registrableLabel(const std::string& ascii, const LabelStarts& starts) {
    for (std::size_t i = 0; i < starts.count; ++i) {
        if (isPublicSuffix(ascii.c_str() + starts.at[i]))
            return i == 0 ? std::string::npos : i - 1;
    }
    // Not reached: the last label always matches the list's default rule.
    return starts.count - 1;
}

SiteAddress readName(std::string_view rawHost, bool withDomain) {
    std::string ascii;
    // A-labels that libidn2 made from Unicode need no second look; those given are checked.
    bool checkALabels = true;
    if (isAscii(rawHost)) {
        ascii.assign(rawHost);
    } else {
        checkALabels = rawHost.find("xn--") != std::string_view::npos ||
                       rawHost.find("XN--") != std::string_view::npos;
        std::string why;
        std::optional<std::string> mapped = toAscii(rawHost, why);
        if (!mapped)
            return unreadable(why);
        ascii = std::move(*mapped);
        while (!ascii.empty() && ascii.back() == '.')
            ascii.pop_back();
    }
    for (char& c : ascii)
        c = lowerAscii(c);
    if (ascii.empty())
        return unreadable("no host");
    if (endsInNumber(ascii))
        return readIpv4(ascii);
    if (ascii.size() > kMaxName)
        return unreadable("not a valid host name (longer than 253)");

    // Letters, digits, "-" and "_" in labels of 1 to 63 bytes; nothing else can reach the
    // resolver or the registry's form.
    LabelStarts starts;
    starts.push(0);
    std::size_t labelLength = 0;
    bool international = false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const char c = ascii[i];
        if (c == '.') {
            if (labelLength == 0)
                return unreadable("not a valid host name (empty label)");
            starts.push(i + 1);
            labelLength = 0;
            continue;
        }
        if (!isAsciiLetter(c) && !isDigit(c) && c != '-' && c != '_')
            return unreadable("not a valid host name (character not allowed)");
        if (++labelLength > kMaxLabel)
            return unreadable("not a valid host name (label longer than 63)");
        if (labelLength == 4 && ascii.compare(i - 3, 4, "xn--") == 0)
            international = true;
    }
    if (labelLength == 0)
        return unreadable("not a valid host name (empty label)");

    SiteAddress address;
    address.kind = HostKind::Name;
    // The Unicode form: every A-label decoded, checked on the way.
    LabelStarts unicodeStarts;
    if (!international) {
        address.host = ascii;
        unicodeStarts = starts;
    } else {
        for (std::size_t i = 0; i < starts.count; ++i) {
            const std::size_t end = i + 1 < starts.count ? starts.at[i + 1] - 1u : ascii.size();
            const std::string_view label(ascii.data() + starts.at[i], end - starts.at[i]);
            unicodeStarts.push(address.host.size());
            if (label.starts_with("xn--")) {
                const std::string unicode = unicodeLabel(label, checkALabels);
                if (unicode.empty())
                    return unreadable("not a valid host name (bad xn-- label)");
                address.host += unicode;
            } else {
                address.host += label;
            }
            if (i + 1 < starts.count)
                address.host += '.';
        }
    }
    address.lookupName = std::move(ascii);
    if (!withDomain)
        return address;

    if (starts.count == 1)
        return noDomain(std::move(address), "a single-label name");
    const std::size_t first = registrableLabel(address.lookupName, starts);
    if (first == std::string::npos)
        return noDomain(std::move(address), "the name is a public suffix");
    address.queryDomainAscii = address.lookupName.substr(starts.at[first]);
    address.queryDomain = address.host.substr(unicodeStarts.at[first]);
    return address;
}

SiteAddress readAddress(std::string_view text, bool withDomain) {
    std::string_view rest = trimBlanks(text);
    if (rest.empty())
        return unreadable("empty address");
    // C texts end at a NUL (libidn2, inet_pton, the resolver): "a\0b.com" would be read as "a".
    // No control character belongs in an address.
    for (const char c : rest)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return unreadable("a control character in the address");

    // "scheme://" or "//".
    std::size_t letters = 0;
    while (letters < rest.size() && isAsciiLetter(rest[letters]))
        ++letters;
    if (letters > 0 && rest.substr(letters, 3) == "://")
        rest.remove_prefix(letters + 3);
    else if (rest.starts_with("//"))
        rest.remove_prefix(2);

    // The authority ends where the path, the query or the fragment begins; a user name ends at
    // its last "@".
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return unreadable("not a valid IPv6 address");
        return readIpv6(authority.substr(1, close - 1));
    }
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos)
        return readIpv6(authority); // an IPv6 literal without its brackets
    host = authority.substr(0, colon);

    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return unreadable("no host");
    return readName(host, withDomain);
}

} // namespace

SiteAddress ReadSiteAddress(std::string_view text) {
    return readAddress(text, true);
}

SiteAddress ReadSiteHost(std::string_view text) {
    return readAddress(text, false);
}

std::string DeriveQueryDomain(std::string_view address) {
    return ReadSiteAddress(address).queryDomain;
}

std::string QueryDomainForm(const SiteAddress& address) {
    if (!address.hasDomain())
        return {};
    if (address.queryDomain == address.queryDomainAscii)
        return address.queryDomain;
    std::string gbk = Utf8ToGbk(address.queryDomain);
    if (GbkToUtf8(gbk) != address.queryDomain)
        return address.queryDomainAscii;
    return gbk;
}

std::string PublicSuffixListVersion() {
    const std::time_t listTime = psl_builtin_file_time();
    char date[32] = "unknown date";
    if (listTime > 0) {
        std::tm utc{};
        ::gmtime_r(&listTime, &utc);
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    }
    return std::string("public suffix list of ") + date + " (libpsl " + psl_get_version() +
           " built-in, sha1 " + psl_builtin_sha1sum() + ")";
}

} // namespace ardentia
