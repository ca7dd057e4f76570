// The data file builder: the layout with shared texts, its refusals, the merge of the open data
// sets and the country names.

#include "DataFileWriter.h"
#include "GettextCatalog.h"
#include "LocationFile.h"
#include "OpenData.h"
#include "QQWryFixture.h"
#include "location/untTQQWry.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace ardentia {
namespace {

using testing::ErrorOf;
using testing::G;
using testing::Ip;
using testing::TempFolder;
using tools::BuildDataFile;
using tools::BuildError;
using tools::LocationRange;

// Reads a little-endian unsigned value of width bytes, starting at the highest byte and shifting
// down. For example, bytes 10 20 30 at offset with width 3 give 0x302010. Widths above 4 would
// overflow the 32-bit result.
std::uint32_t LeAt(const std::string& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The first byte of entry k's location data: 1 full redirect, 2 country redirect, else a text.
int LocationKind(const std::string& file, int entry) {
    // The file's first four bytes give the offset of the first index entry. Each index entry is
    // seven bytes: a 4-byte start address, then a 3-byte record offset. Entry 2's record offset
    // therefore sits at first + 11. The record opens with its 4-byte end address, so the location
    // data starts at record + 4.
    const std::uint32_t record = LeAt(file, LeAt(file, 0, 4) + 7 * (entry - 1) + 4, 3);
    return static_cast<unsigned char>(file[record + 4]);
}

std::string Dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Only BuildError is caught. Any other exception escapes and fails the test.
std::string RefusalOf(const std::vector<LocationRange>& ranges) {
    try {
        BuildDataFile(ranges);
    } catch (const tools::BuildError& e) {
        return e.what();
    }
    return "(no error)";
}

// Entry 2 repeats entry 1's country and area and is expected as a full redirect (kind 1). Entry 3
// shares only the country and is expected as a country redirect (kind 2). Entry 6's texts begin
// with bytes 1 and 2, which would be read as kind bytes if stored inline, so it too is expected as
// kind 2.
TEST(DataFileBuilder, StoresRepeatedTextsOnceAndReadsBackEveryRange) {
    const std::string telecom = "China Telecom Backbone";
    const std::vector<LocationRange> ranges = {
        {Ip("1.0.0.0"), Ip("1.0.0.255"), G("中华人民共和国"), telecom},
        {Ip("1.0.1.0"), Ip("1.0.1.255"), G("中华人民共和国"), telecom}, // the same pair
        {Ip("1.0.2.0"), Ip("1.0.2.255"), G("中华人民共和国"), "Other"}, // the same country
        {Ip("1.0.3.0"), Ip("1.0.3.255"), "US", telecom},                // the same area
        {Ip("1.0.5.0"), Ip("1.0.5.255"), "", ""},
        {Ip("1.0.6.0"), Ip("1.0.6.255"), "\x01one", "\x02two"}, // must not stand inline
        {Ip("1.0.7.0"), Ip("1.0.7.255"), "\x02two", "\x01one"},
        {Ip("9.0.0.0"), Ip("255.255.255.255"), "US", ""},
    };
    const std::string file = BuildDataFile(ranges);
    EXPECT_EQ(LocationKind(file, 2), 1);
    EXPECT_EQ(LocationKind(file, 3), 2);
    EXPECT_EQ(LocationKind(file, 6), 2);

    const TempFolder folder;
    const TQQWry reader(folder.Write("QQWry.Dat", file));
    ASSERT_EQ(reader.GetEntryCount(), static_cast<std::int64_t>(ranges.size()));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const auto entry = static_cast<std::int64_t>(i + 1);
        std::array<char, kEntryLineSize> buffer{};
        reader.EntryText(buffer, entry);
        // The expected text is "country area". The space is dropped when the area is empty, so
        // entry 8 gives "US" and entry 5 gives an empty string.
        std::string location = ranges[i].country + " " + ranges[i].area;
        if (location.back() == ' ')
            location.pop_back();
        // The first 32 columns hold the two address fields.
        EXPECT_EQ(std::string(buffer.data()).substr(32), location + "\r\n");
        // Both ends of every range must find their own entry. The gap at 1.0.4.x is never looked
        // up.
        EXPECT_EQ(reader.FindEntry(Dotted(ranges[i].start)), entry);
        EXPECT_EQ(reader.FindEntry(Dotted(ranges[i].end)), entry);
    }
}

TEST(DataFileBuilder, RefusesRangesItCannotWriteFaithfully) {
    EXPECT_EQ(RefusalOf({}), "no ranges to write");
    EXPECT_EQ(RefusalOf({{Ip("1.0.0.9"), Ip("1.0.0.8"), "a", "b"}}),
              "range 1 ends before it starts");
    const std::string overlap = RefusalOf(
        {{Ip("1.0.0.0"), Ip("1.0.0.9"), "a", "b"}, {Ip("1.0.0.9"), Ip("1.0.1.0"), "a", "b"}});
    EXPECT_EQ(overlap, "range 2 does not start after the end of the range before it");
    EXPECT_EQ(RefusalOf({{Ip("2.0.0.0"), Ip("2.0.0.9"), "a", "b"},
                         {Ip("1.0.0.0"), Ip("1.0.0.9"), "a", "b"}}),
              overlap);
    // The length is given explicitly, since building from a plain literal would stop at the NUL.
    EXPECT_EQ(RefusalOf({{Ip("1.0.0.0"), Ip("1.0.0.9"), std::string("a\0b", 3), "b"}}),
              "a text holds a NUL byte");

    // Distinct texts of 200 bytes: about 84,000 of them fill the 24-bit reach.
    std::vector<LocationRange> many;
    for (std::uint32_t i = 0; i < 90000; ++i) {
        std::string area = std::to_string(i);
        area.resize(200, '.');
        // The ranges are contiguous and ascending: range i covers i*16 to i*16+15. All share the
        // country "XX".
        many.push_back({i * 16, i * 16 + 15, "XX", area});
    }
    const std::string reach = RefusalOf(many);
    // 90,000 areas of 200 bytes make 18,000,000 bytes, past 16,777,216. The message must name the
    // limit.
    EXPECT_NE(reach.find("16 MiB"), std::string::npos) << reach;
    many.resize(50000);
    // The first 50,000 ranges hold 10,000,000 bytes of area text, which is within reach.
    EXPECT_EQ(RefusalOf(many), "(no error)");
}

TEST(DataFileWriter, RedirectOffsetsAreLimitedTo24Bits) {
    // kOffsetReach itself is refused both when encoding a redirect and when adding an index entry.
    // Finish on this writer throws too.
    EXPECT_THROW(tools::Redirect(1, tools::kOffsetReach), BuildError);
    tools::DataFileWriter w;
    EXPECT_THROW(w.AddEntry(1, tools::kOffsetReach), BuildError);
    EXPECT_THROW(w.Finish(), BuildError);
}

class OpenDataMerge : public ::testing::Test {
protected:
    // Writes the two CSV texts into the fixture's folder and merges them with a three-code name
    // map. Row counts and codes missing from the map are collected in m_summary.
    std::vector<LocationRange> Merge(const std::string& countries, const std::string& operators) {
        const std::unordered_map<std::string, std::string> names = {
            {"AU", "澳大利亚"}, {"CN", "中国"}, {"JP", "日本"}};
        return tools::MergeOpenData(m_folder.Write("countries.csv", countries),
                                    m_folder.Write("operators.csv", operators), names, m_summary);
    }

    TempFolder m_folder;
    tools::OpenDataSummary m_summary;
};

using RangeTuple = std::tuple<std::uint32_t, std::uint32_t, std::string, std::string>;

// Turns each range into a tuple so that EXPECT_EQ compares all four fields and prints them on a
// mismatch.
std::vector<RangeTuple> Tuples(const std::vector<LocationRange>& ranges) {
    std::vector<RangeTuple> tuples;
    for (const LocationRange& r : ranges)
        tuples.emplace_back(r.start, r.end, r.country, r.area);
    return tuples;
}

TEST_F(OpenDataMerge, SplitsWhereEitherDataSetChangesAndCoversTheWholeSpace) {
    const std::vector<LocationRange> merged =
        Merge("16777216,16777471,AU\n"
              "16777472,16777983,CN\n"
              "16777984,16778239,CN\r\n"
              "16777472,16777727,JP\n"  // inside the CN range: the narrower wins
              "16778240,16778495,ZZ\n", // no name: the code stands
              "16777216,16777471,13335,\"Cloudflare, Inc.\"\n"
              "16777600,16778000,1,\"LLC \"\"SPUTNIK\"\"\"\n");
    const std::vector<RangeTuple> expected = {
        {0, 16777215, "", ""},
        {16777216, 16777471, G("澳大利亚"), "Cloudflare, Inc."},
        {16777472, 16777599, G("日本"), ""},
        {16777600, 16777727, G("日本"), "LLC \"SPUTNIK\""},
        {16777728, 16778000, G("中国"), "LLC \"SPUTNIK\""},
        {16778001, 16778239, G("中国"), ""}, // two CN rows, one range
        {16778240, 16778495, "ZZ", ""},
        {16778496, 4294967295u, "", ""},
    };
    EXPECT_EQ(Tuples(merged), expected);
    EXPECT_EQ(m_summary.countryRows, 5u);
    EXPECT_EQ(m_summary.operatorRows, 2u);
    EXPECT_EQ(m_summary.unnamedCodes, std::vector<std::string>{"ZZ"});
    EXPECT_NO_THROW(BuildDataFile(merged));
}

// Returns the message of the BuildError thrown by a merge of the given countries text with an
// empty operators text.
TEST_F(OpenDataMerge, MalformedRowsAreRefusedWithTheirLine) {
    const auto error = [&](const std::string& countries) {
        try {
            Merge(countries, "");
        } catch (const BuildError& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    // Line numbers count from 1, so a bad second row is reported as ":2".
    EXPECT_NE(error("1,2\n").find("countries.csv:1: expected 3 fields"), std::string::npos);
    EXPECT_NE(error("1,2,AU\n9,8,AU\n").find("countries.csv:2: the range ends before it starts"),
              std::string::npos);
    // 4294967296 is 2^32, one past the largest address number.
    EXPECT_NE(error("1,4294967296,AU\n").find("is not an IPv4 address number"), std::string::npos);
    EXPECT_NE(error("1,x,AU\n").find("is not an IPv4 address number"), std::string::npos);
}

// Reads the iso-codes JSON and the zh_CN gettext catalogue at fixed system paths, so it depends on
// those files being installed.
TEST(CountryNames, ChineseNamesFromIsoCodes) {
    const auto names = tools::ReadCountryNames("/usr/share/iso-codes/json/iso_3166-1.json",
                                               "/usr/share/locale/zh_CN/LC_MESSAGES/iso_3166-1.mo");
    EXPECT_EQ(names.at("CN"), "中国");
    EXPECT_EQ(names.at("US"), "美国");
    EXPECT_EQ(names.at("AU"), "澳大利亚");
    EXPECT_EQ(names.at("KR"), "韩国"); // the common name's translation where there is one
    EXPECT_EQ(names.at("XK"), "科索沃");
    EXPECT_GE(names.size(), 249u);
}

TEST(CountryNames, CatalogueThatIsNotOneIsRefused) {
    const TempFolder folder;
    EXPECT_THROW(tools::ReadGettextCatalog(folder.Write("bad.mo", "not a catalogue at all")),
                 BuildError);
    // A valid header whose tables point past the end.
    const char header[] = "\xde\x12\x04\x95"
                          "\0\0\0\0"
                          "\x05\0\0\0"
                          "\x1c\0\0\0"
                          "\x44\0\0\0"
                          "\0\0\0\0\0\0\0";
    // The length is given explicitly because the header holds NUL bytes that would end a C-string
    // conversion.
    const std::string bytes(header, 28);
    EXPECT_THROW(tools::ReadGettextCatalog(folder.Write("short.mo", bytes)), BuildError);
    // A file that does not exist is refused with the same error type.
    EXPECT_THROW(tools::ReadGettextCatalog((folder.Path() / "none.mo").string()), BuildError);
}

} // namespace
} // namespace ardentia
