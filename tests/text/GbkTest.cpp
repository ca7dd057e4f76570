#include "text/Gbk.h"

#include <gtest/gtest.h>

using namespace ardentia;

TEST(Gbk, ChineseRoundTrip) {
    const std::string utf8 = "未备案 已备案 审核中 尚未检测（SiteDB.dll)";
    const std::string gbk = Utf8ToGbk(utf8);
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
        {"character GBK cannot hold", "a\xF0\x9F\x98\x80" "b", "a?b"},
        {"invalid UTF-8 byte", "a\xFF" "b", "a?b"},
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
        {"invalid byte", "a\xFF" "b", "a?b"},
        {"lead byte with a bad trail", "\x81\x20", "? "},
    };
    for (const auto& c : toUtf8)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.what;
}

TEST(Gbk, HugeTextSurvives) {
    std::string utf8;
    for (int i = 0; i < 200000; ++i)
        utf8 += "网站";
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk.size(), 800000u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}
