/*
 * Checks the UTF-8 to GBK conversions in both directions. It round-trips Chinese text, and it
 * checks that input GBK cannot hold or that is broken turns into "?" while the bytes around it are
 * kept. It also converts a text of 800,000 GBK bytes, and compares the result with iconv's CP936
 * converter for every character of the Basic Multilingual Plane, one at a time and all in one
 * text.
 */
#include "text/Gbk.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace ardentia;

TEST(Gbk, ChineseRoundTrip) {
    const std::string utf8 = "未备案 已备案 审核中 尚未检测（SiteDB.dll)";
    const std::string gbk = Utf8ToGbk(utf8);
    // Only the first three characters are compared byte by byte; each takes two GBK bytes, hence
    // the six.
    EXPECT_EQ(gbk.substr(0, 6), "\xCE\xB4\xB1\xB8\xB0\xB8"); // 未备案
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(Gbk, Conversions) {
    struct Case {
        const char* what;
        std::string utf8, gbk;
    } toGbk[] = {
        {"empty", "", ""},
        {"ascii", "abc 123", "abc 123"},
        {"euro is 0x80 in code page 936", "\xE2\x82\xAC", "\x80"},
        {"character GBK cannot hold",
         "a\xF0\x9F\x98\x80"
         "b",
         "a?b"},
        {"invalid UTF-8 byte",
         "a\xFF"
         "b",
         "a?b"},
        {"cut UTF-8 sequence at the end", "a\xE4\xB8", "a??"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : toGbk)
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.what;

    struct Back {
        const char* what;
        std::string gbk, utf8;
    } toUtf8[] = {
        {"lone lead byte at the end", "a\xC4", "a?"},
        {"invalid byte",
         "a\xFF"
         "b",
         "a?b"},
        {"lead byte with a bad trail", "\x81\x20", "? "},
    };
    // A lead byte whose next byte cannot be a trail turns into "?", and that next byte, here a
    // space, stays as itself.
    for (const auto& c : toUtf8)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.what;
}

TEST(Gbk, HugeTextSurvives) {
    std::string utf8;
    for (int i = 0; i < 200000; ++i)
        utf8 += "网站";
    const std::string gbk = Utf8ToGbk(utf8);
    // 200,000 copies of two characters make 400,000 characters of two GBK bytes each, so 800,000
    // bytes (from 1,200,000 UTF-8 bytes).
    EXPECT_EQ(gbk.size(), 800000u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

// Every character of the Basic Multilingual Plane converts as iconv converts it: alone, and in one
// text with the others, the second time as the first (characters already met are not asked
// again).
TEST(Gbk, AgreesWithIconvOnEveryCharacter) {
    const iconv_t cd = iconv_open("CP936", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const auto byIconv = [&](const std::string& utf8) {
        // Eight bytes are more room than any one converted character takes.
        std::string out(8, '\0');
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        char* to = out.data();
        std::size_t toLeft = out.size();
        // Resets the converter's state so that a failed call for one character cannot affect the
        // next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Any failure, such as a character CP936 lacks, stands for the single "?" that Utf8ToGbk
        // is expected to write.
        if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1))
            return std::string("?");
        out.resize(out.size() - toLeft);
        return out;
    };
    std::string all, expected;
    for (char32_t code = 0; code < 0x10000; ++code) {
        // Surrogate code points have no valid UTF-8 form and are skipped here; an encoded
        // surrogate is checked at the end.
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        std::string utf8;
        // UTF-8 is built by hand: one byte below 0x80, two below 0x800, otherwise three. For
        // example, U+20AC gives E2 82 AC, the euro case above.
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | code >> 6);
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        const std::string gbk = byIconv(utf8);
        // Stops at the first mismatch and names the code point in hex.
        ASSERT_EQ(Utf8ToGbk(utf8), gbk) << "U+" << std::hex << static_cast<unsigned>(code);
        all += utf8;
        expected += gbk;
    }
    iconv_close(cd);
    // In one long text every character after the first of its kind has already been met, and it
    // must still give the same bytes as when converted alone.
    EXPECT_EQ(Utf8ToGbk(all), expected);
    // An overlong form and a surrogate amid characters already met: one "?" each.
    EXPECT_EQ(Utf8ToGbk("网站\xC0\xAF"
                        "站\xED\xA0\x80"
                        "网"),
              "\xCD\xF8\xD5\xBE?\xD5\xBE?\xCD\xF8");
}
