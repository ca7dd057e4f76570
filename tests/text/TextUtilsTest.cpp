#include "text/TextUtils.h"

#include <gtest/gtest.h>

using namespace ardentia;

TEST(FindText, PositionsAndAbsence) {
    struct Case {
        std::string needle, text;
        int expected;
    } cases[] = {
        {".", "a.b.c", 2},       {"http://", "see http://x", 5}, {"x", "abc", 0},
        {"", "abc", 0},          {"a", "", 0},                   {"", "", 0},
        {"abc", "abc", 1},       {"abcd", "abc", 0},             {"c", "abc", 3},
        {std::string("\0b", 2), std::string("a\0b", 3), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindText(c.needle, c.text), c.expected) << c.needle << " in " << c.text;
}

TEST(SliceText, EdgeRules) {
    struct Case {
        std::string text;
        long long start, count;
        std::string expected;
    } cases[] = {
        {"abcdef", 2, 3, "bcd"},   {"abcdef", 0, 2, "ab"},      {"abcdef", -5, 2, "ab"},
        {"abcdef", 6, 1, "f"},     {"abcdef", 7, 1, ""},        {"abcdef", 3, 0, ""},
        {"abcdef", 3, -1, ""},     {"abcdef", 4, 100, "def"},   {"", 1, 5, ""},
        {"abcdef", 1, 6, "abcdef"}, {"abc", 1, 9223372036854775807LL, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SliceText(c.text, c.start, c.count), c.expected)
            << c.text << " " << c.start << " " << c.count;
}

TEST(TrimText, RemovesControlBytesAndBlanksOnly) {
    EXPECT_EQ(TrimText(" \t\r\n abc \x01\x1f "), "abc");
    EXPECT_EQ(TrimText(std::string("\0a b\0", 5)), "a b");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_EQ(TrimText(""), "");
    // GBK bytes are all above 32 and stay.
    EXPECT_EQ(TrimText(" \xC4\xE3 "), "\xC4\xE3");
    EXPECT_EQ(TrimLeftText("  a  "), "a  ");
    EXPECT_EQ(TrimRightText("  a  "), "  a");
}
