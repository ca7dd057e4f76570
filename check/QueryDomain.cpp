#include "check/QueryDomain.h"

#include "text/TextUtils.h"

namespace ardentia {

namespace {

long long len(const std::string& s) {
    return static_cast<long long>(s.size());
}

// The last n bytes of text (the whole text when it is shorter).
std::string lastBytes(const std::string& text, long long n) {
    // The start len - n + 1 is 1-based: for "a.cn" and n 3 it starts at 2 and gives ".cn".
    return SliceText(text, len(text) - n + 1, n);
}

struct SuffixTest {
    std::string_view literal;
    bool mustEndText; // the literal must also be the last bytes of the text
};

constexpr SuffixTest kSuffixTests[] = {
    {".com", true},   {".cn", false}, {".com.", false}, {".info", true},  {".gd.", false},
    {".gov.", false}, {".org", true}, {".net", true},   {".net.", false},
};

bool anySuffixTestHolds(const std::string& text) {
    // Only the first dot is tested. For "a.com.cn", ".com" matches at position 2 but fails the end
    // check, then ".com." matches, so the whole text is kept.
    const long long dot = FindText(".", text);
    for (const auto& test : kSuffixTests) {
        const auto n = static_cast<long long>(test.literal.size());
        if (SliceText(text, dot, n) != test.literal)
            continue;
        if (test.mustEndText && lastBytes(text, n) != test.literal)
            continue;
        return true;
    }
    return false;
}

std::string dropFirstLabel(const std::string& text) {
    return SliceText(text, FindText(".", text) + 1, len(text));
}

} // namespace

std::string DeriveQueryDomain(std::string_view address) {
    std::string text(address);
    if (const long long p = FindText("http://", text); p > 0)
        text = SliceText(text, p + 7, len(text));
    if (const long long p = FindText("www.", text); p > 0)
        text = SliceText(text, p + 4, len(text));
    if (const long long p = FindText("/", text); p > 0)
        text = SliceText(text, 1, p - 1);

    if (anySuffixTestHolds(text))
        return text;
    text = dropFirstLabel(text);
    if (anySuffixTestHolds(text))
        return text;
    return dropFirstLabel(text);
}

} // namespace ardentia
