// TQQWry over small data files holding every form the reader meets.

#include "DataFileWriter.h"
#include "QQWryFixture.h"
#include "location/untTQQWry.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ardentia {
namespace {

using testing::ErrorOf;
using testing::G;
using testing::Ip;
using testing::TempFolder;
using tools::DataFileWriter;
using tools::Redirect;
using tools::Text;

const char* const kBadEntry = "IP信息记录号过小或越界！";
const char* const kBadAddress = "无效的IP地址！";

// One entry per form of location data, then entries for the item rules. Ranges leave gaps.
std::string FormsFile() {
    DataFileWriter w;
    const auto china = w.AddBytes(Text(G("中国")));
    const auto tokyo = w.AddBytes(Text(G("东京")));
    const auto japanData = w.AddBytes(Text(G("日本")) + Redirect(1, tokyo));
    const auto chinaData = w.AddBytes(Redirect(2, china) + Text(G("联通")));
    const auto byteOne = w.AddBytes(Text("\x01X") + Text("Y"));
    const auto byteTwo = w.AddBytes(Text("\x02Z"));
    const auto record = [&](const char* start, const char* end, const std::string& location) {
        w.AddEntry(Ip(start), w.AddRecord(Ip(end), location));
    };
    record("1.0.0.0", "1.0.0.255", Text(G("中国")) + Text(G("电信"))); // 1 inline texts
    record("1.0.2.0", "1.0.2.255", Redirect(2, china) + Text("")); // 2 country redirect, empty area
    record("1.0.3.0", "1.0.3.255", Text("") + Text(G("北京")));    // 3 empty country
    record("1.0.4.0", "1.0.4.255", Text(G("美国")) + Redirect(2, 0)); // 4 area redirect to 0
    record("1.0.5.0", "1.0.5.255", Redirect(1, japanData)); // 5 full redirect, area redirect 1
    record("1.0.6.0", "1.0.6.255", Redirect(1, chinaData)); // 6 full, then country redirect
    record("1.0.7.0", "1.0.7.255", Redirect(1, byteOne));   // 7 full redirect to byte 1
    record("1.0.8.0", "1.0.8.255",
           Text(G("韩国")) + Redirect(1, byteTwo)); // 8 area text starting with 2
    record("1.0.9.0", "1.0.9.255", Text(G("中国")) + Text("China Telecom")); // 9 two-word area
    record("1.0.10.0", "1.0.10.255", Text("Hong Kong") + Text("HKT"));       // 10 two-word country
    record("1.0.11.0", "1.0.11.255", Text(G("中国")) + Text(" lead"));   // 11 leading-space area
    record("1.0.12.0", "1.0.12.255", Text("\"Foo, Inc.\"") + Text("x")); // 12 quoted item
    record("1.0.13.0", "1.0.13.255", Text("a,,b") + Text(""));           // 13 empty item
    record("1.0.14.0", "1.0.14.255", Text("a") + Text("b,"));            // 14 trailing comma
    record("1.0.15.0", "1.0.15.255", Text("\"ab\"\"c") + Text("d"));     // 15 unclosed quote
    record("123.123.123.0", "123.123.123.255",
           Text(G("澳大利亚")) + Text("")); // 16 widest addresses
    return w.Finish();
}

class TQQWryForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<TempFolder>();
        s_reader = std::make_unique<TQQWry>(s_folder->Write("QQWry.Dat", FormsFile()));
    }
    static void TearDownTestSuite() {
        s_reader.reset();
        s_folder.reset();
    }

    static std::string Line(std::int64_t entry) {
        std::array<char, kEntryLineSize> buffer{};
        s_reader->EntryText(buffer, entry);
        return buffer.data();
    }

    static std::vector<std::string> Fields(std::int64_t entry) {
        std::vector<std::string> fields;
        s_reader->EntryFields(fields, entry);
        return fields;
    }

    static std::unique_ptr<TempFolder> s_folder;
    static std::unique_ptr<TQQWry> s_reader;
};

std::unique_ptr<TempFolder> TQQWryForms::s_folder;
std::unique_ptr<TQQWry> TQQWryForms::s_reader;

TEST_F(TQQWryForms, FindsTheEntryWhoseRangeHoldsTheAddress) {
    struct Case {
        const char* address;
        std::int64_t entry;
    };
    const Case cases[] = {
        {"1.0.0.0", 1},   // start of a range
        {"1.0.0.255", 1}, // its end
        {"1.0.1.77", 1},  // the gap after it: the earlier entry
        {"1.0.2.0", 2},          {"1.0.9.128", 9},
        {"1.0.15.255", 15},      {"123.123.123.0", 16}, // start of the last entry
        {"200.1.2.3", 16},                              // past the last range's end
        {"255.255.255.255", 16}, {"0.255.255.255", 0},  // below the first entry: no entry
        {"0.0.0.0", 0},          {"1.0.0.-1", 0},       // parts are summed as they are: 16777215
        {"1.0.0.256", 1},                               // 1.0.1.0
        {"0.0.0.16777216", 1},                          // 1.0.0.0
        {"1.0.2.0.99", 2},                              // a fifth part is ignored
        {"300.0.0.0", 16},                              // above the address space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(s_reader->FindEntry(c.address), c.entry);
    }
}

TEST_F(TQQWryForms, RendersTheEntryLineInFixedColumns) {
    // Start address in columns 0-15, end address in 16-31, then country, one space, area.
    EXPECT_EQ(Line(1), "1.0.0.0         1.0.0.255       " + G("中国 电信") + "\r\n");
    EXPECT_EQ(Line(16), "123.123.123.0   123.123.123.255 " + G("澳大利亚") + "\r\n");

    struct Case {
        std::int64_t entry;
        std::string location; // the line from column 32 on
    };
    const Case cases[] = {
        {2, G("中国") + "\r\n"},          // empty area: CR LF takes the trailing space's place
        {3, " " + G("北京") + "\r\n"},    // empty country
        {4, G("美国 未知地区") + "\r\n"}, // area redirect to offset 0
        {5, G("日本 东京") + "\r\n"},     // full redirect; area redirect with kind byte 1
        {6, G("中国 联通") + "\r\n"},     // full redirect to a country redirect, area after it
        {7, "\x01X Y\r\n"},               // the byte 1 at a full redirect's target is text
        {8, G("韩国") + " \x02Z\r\n"},    // an area redirect's target starting with 2 is text
        {11, G("中国") + "  lead\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(Line(c.entry).substr(32), c.location);
    }
}

TEST_F(TQQWryForms, SplitsTheEntryLineIntoFields) {
    const std::string none = G("无");
    struct Case {
        std::int64_t entry;
        std::vector<std::string> fields; // from item 2 on
    };
    const Case cases[] = {
        {1, {G("中国"), G("电信")}},
        {2, {G("中国"), none}}, // empty area
        {3, {G("北京"), none}}, // empty country: the area moves up
        {4, {G("美国"), G("未知地区")}},
        {7, {"X", "Y"}},                              // byte 1 is a blank
        {9, {G("中国"), "China Telecom", "Telecom"}}, // two-word area
        {10, {"Hong", "Kong HKT", "HKT"}},            // two-word country
        {11, {G("中国"), "lead"}},                    // leading blank dropped
        {12, {"Foo, Inc.", "x"}},                     // quoted item keeps comma and blank
        {13, {"a", " b", "b"}},                       // two commas: an empty item
        {14, {"a", "b ", ""}},                        // a trailing comma: an empty item
        {15, {"ab\"c ", none}},                       // unclosed quote: less the last char
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::vector<std::string> fields = Fields(c.entry);
        ASSERT_GE(fields.size(), 4u);
        EXPECT_EQ(fields[0], Line(c.entry).substr(0, Line(c.entry).find(' ')));
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()), c.fields);
    }
    EXPECT_EQ(Fields(16),
              (std::vector<std::string>{"123.123.123.0", "123.123.123.255", G("澳大利亚"), none}));
}

TEST_F(TQQWryForms, EntryNumberOutsideTheListFailsAndKeepsTheList) {
    const std::vector<std::string> before = {"kept", "as", "it", "was", "."};
    for (const std::int64_t entry :
         {std::int64_t{0}, std::int64_t{-1}, s_reader->GetEntryCount() + 1}) {
        SCOPED_TRACE(entry);
        std::vector<std::string> fields = before;
        EXPECT_EQ(ErrorOf([&] { s_reader->EntryFields(fields, entry); }), kBadEntry);
        EXPECT_EQ(fields, before);
        std::array<char, kEntryLineSize> buffer{};
        EXPECT_EQ(ErrorOf([&] { s_reader->EntryText(buffer, entry); }), kBadEntry);
        // The reader stays usable.
        s_reader->EntryFields(fields, 1);
        EXPECT_EQ(fields[2], G("中国"));
    }
}

TEST_F(TQQWryForms, InvalidAddressFailsAndTheReaderGoesOn) {
    for (const char* address : {"1.2.3", "1..3.4", "", "1.2.3.x", "1.2.3.4x", "a.b.c.d",
                                "1.2.3.+-4", "1.2.3.2147483648", "1 .2.3.4", "localhost"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(ErrorOf([&] { s_reader->FindEntry(address); }), kBadAddress);
    }
    EXPECT_EQ(s_reader->FindEntry("1.0.0.1"), 1);
}

TEST(TQQWryAddress, AddressToNumber) {
    struct Case {
        const char* address;
        std::int64_t number;
    };
    const Case cases[] = {
        {"1.2.3.4", 16909060},
        {"1.2.3.300", 16909356},
        {"1.2.3.4.5", 16909060},
        {"1.2.3.4.", 16909060},
        {"255.255.255.255", 4294967295},
        {"0.0.0.0", 0},
        {"-1.0.0.0", -16777216},
        {"+1.002.3.4", 16909060},
        {"2147483647.0.0.0", 2147483647LL * 16777216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(TQQWry::AddressToNumber(c.address), c.number);
    }
}

TEST(TQQWryAddress, SplitTextKeepsEmptyParts) {
    EXPECT_EQ(SplitText("1..3.4", '.'), (std::vector<std::string>{"1", "", "3", "4"}));
    EXPECT_EQ(SplitText("", '.'), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitText(".", '.'), (std::vector<std::string>{"", ""}));
}

TEST(TQQWryFile, OneEntryFileAnswersEveryAddressFromItsStart) {
    DataFileWriter w;
    w.AddEntry(Ip("10.0.0.0"), w.AddRecord(Ip("10.0.0.255"), Text(G("中国")) + Text(G("北京"))));
    const TempFolder folder;
    const TQQWry reader(folder.Write("one.dat", w.Finish()));
    EXPECT_EQ(reader.GetEntryCount(), 1);
    EXPECT_EQ(reader.FindEntry("10.0.0.0"), 1);
    EXPECT_EQ(reader.FindEntry("99.0.0.0"), 1);
    EXPECT_EQ(reader.FindEntry("255.255.255.255"), 1);
    EXPECT_EQ(reader.FindEntry("9.255.255.255"), 0);
}

TEST(TQQWryFile, SearchAgreesWithAScanOfTheStarts) {
    // Starts crowded into some /16s, on and next to /16 boundaries, and sparse elsewhere.
    std::mt19937 random(7);
    std::set<std::uint32_t> starts = {Ip("0.0.0.5"),        Ip("1.2.0.0"), Ip("1.2.255.255"),
                                      Ip("1.3.0.0"),        Ip("1.3.0.1"), Ip("255.255.0.0"),
                                      Ip("255.255.255.255")};
    while (starts.size() < 3000)
        starts.insert(random() % 4 ? Ip("1.2.0.0") + random() % 0x30000 : random());
    DataFileWriter w;
    const auto record = w.AddRecord(0, Text("a") + Text("b"));
    for (const std::uint32_t start : starts)
        w.AddEntry(start, record);
    const TempFolder folder;
    const TQQWry reader(folder.Write("many.dat", w.Finish()));
    const std::vector<std::uint32_t> sorted(starts.begin(), starts.end());

    std::vector<std::uint32_t> targets = {0,          4,          5,          6,
                                          0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF0000, 0xFFFEFFFF};
    for (const std::uint32_t start : sorted) {
        targets.push_back(start);
        targets.push_back(start - 1);
        targets.push_back(start + 1);
    }
    for (int i = 0; i < 20000; ++i)
        targets.push_back(i % 2 ? random() : Ip("1.2.0.0") + random() % 0x30000);
    for (const std::uint32_t target : targets) {
        const auto expected =
            std::upper_bound(sorted.begin(), sorted.end(), target) - sorted.begin();
        const std::string dotted =
            std::to_string(target >> 24) + "." + std::to_string(target >> 16 & 0xFF) + "." +
            std::to_string(target >> 8 & 0xFF) + "." + std::to_string(target & 0xFF);
        ASSERT_EQ(reader.FindEntry(dotted), expected) << dotted;
    }
}

TEST(TQQWryFile, OverlongLineIsCutAtACharacterBoundary) {
    DataFileWriter w;
    std::string wide;
    for (int i = 0; i < 150; ++i)
        wide += G("中");
    w.AddEntry(Ip("1.0.0.0"), w.AddRecord(Ip("1.0.0.255"), Text(wide) + Text("area")));
    w.AddEntry(Ip("2.0.0.0"), w.AddRecord(Ip("2.0.0.255"), Text("x" + wide) + Text("area")));
    const TempFolder folder;
    const TQQWry reader(folder.Write("long.dat", w.Finish()));

    for (const std::int64_t entry : {1, 2}) {
        SCOPED_TRACE(entry);
        std::array<char, kEntryLineSize> buffer{};
        reader.EntryText(buffer, entry);
        const std::string line = buffer.data();
        ASSERT_LE(line.size(), kEntryLineSize - 1);
        ASSERT_GE(line.size(), kEntryLineSize - 3);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::string text = line.substr(32, line.size() - 34);
        // Only whole characters: the text is a prefix of the stored one.
        EXPECT_EQ(text, (entry == 1 ? wide : "x" + wide).substr(0, text.size()));
        EXPECT_EQ(GbkToUtf8(text).find('?'), std::string::npos);
        std::vector<std::string> fields;
        reader.EntryFields(fields, entry);
        EXPECT_EQ(fields[2], text);
        EXPECT_EQ(fields[3], G("无"));
    }
}

} // namespace
} // namespace ardentia
