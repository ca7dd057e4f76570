// The QQWry.Dat the build puts beside the binaries, made from the open data sets.

#include "QQWryFixture.h"
#include "location/untTQQWry.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace ardentia {
namespace {

using testing::G;

// Uses ARDENTIA_BIN_DIR when it is set. Otherwise it falls back to "../bin", taken relative to the
// working directory.
std::string ShippedPath() {
    const char* bin = std::getenv("ARDENTIA_BIN_DIR");
    return std::string(bin ? bin : "../bin") + "/QQWry.Dat";
}

class ShippedQQWry : public ::testing::Test {
protected:
    // One reader is opened per suite and shared by every test in it.
    static void SetUpTestSuite() { s_reader = std::make_unique<TQQWry>(ShippedPath()); }
    static void TearDownTestSuite() { s_reader.reset(); }

    // Fields of the entry whose range holds the address. As used below, item 0 is the start
    // address, item 1 the end, item 2 the country and item 3 the area.
    static std::vector<std::string> Lookup(const char* address) {
        std::vector<std::string> fields;
        s_reader->EntryFields(fields, s_reader->FindEntry(address));
        return fields;
    }

    static std::unique_ptr<TQQWry> s_reader;
};

std::unique_ptr<TQQWry> ShippedQQWry::s_reader;

TEST_F(ShippedQQWry, WellKnownAddresses) {
    struct Case {
        const char* address;
        std::string country;
        std::string area; // item 3
    };
    // G("无") is the item the reader gives for an empty country or area.
    const Case cases[] = {
        {"1.0.0.1", G("澳大利亚"), "Cloudflare Inc."}, // the comma is a separator of the fields
        {"8.8.8.8", G("美国"), "Google LLC"},
        {"114.114.114.114", G("中国"), "Zenlayer Inc"},
        {"202.96.128.86", G("中国"), "Chinanet"},
        {"1.0.1.1", G("中国"), G("无")}, // a country range without an operator
        {"127.0.0.1", G("无"), G("无")}, // in no data set
        {"10.1.2.3", G("无"), G("无")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::vector<std::string> fields = Lookup(c.address);
        ASSERT_GE(fields.size(), 4u);
        EXPECT_EQ(fields[2], c.country);
        EXPECT_EQ(fields[3], c.area);
    }
    EXPECT_EQ(Lookup("1.0.0.1")[0], "1.0.0.0");
    EXPECT_EQ(Lookup("1.0.0.1")[1], "1.0.0.255");
}

TEST_F(ShippedQQWry, CoversTheWholeAddressSpace) {
    EXPECT_EQ(s_reader->FindEntry("0.0.0.0"), 1);
    EXPECT_EQ(s_reader->FindEntry("255.255.255.255"), s_reader->GetEntryCount());
    EXPECT_EQ(Lookup("255.255.255.255")[1], "255.255.255.255");
    EXPECT_GT(s_reader->GetEntryCount(), 100000);
}

TEST_F(ShippedQQWry, EveryEntryReadsAndTheRedirectFormsAreUsed) {
    std::ifstream in(ShippedPath(), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    // Same little-endian read as elsewhere: width bytes at offset, highest first.
    const auto le = [&](std::size_t offset, int width) {
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(file[offset + i]);
        return value;
    };
    const std::uint32_t firstIndex = le(0, 4);
    std::size_t kinds[3] = {};
    std::vector<std::string> fields;
    // Reading every entry's fields checks that each one parses. A throw here fails the test.
    for (std::int64_t k = 1; k <= s_reader->GetEntryCount(); ++k) {
        s_reader->EntryFields(fields, k);
        // The record offset is three bytes after the 4-byte start address in entry k's 7-byte
        // index slot. The kind byte follows the record's 4-byte end address.
        const std::uint32_t record = le(firstIndex + 7 * (k - 1) + 4, 3);
        const auto kind = static_cast<unsigned char>(file[record + 4]);
        // Kind 1 counts as a full redirect, kind 2 as a country redirect, and any other byte as
        // inline text.
        ++kinds[kind == 1 ? 1 : kind == 2 ? 2 : 0];
    }
    EXPECT_GT(kinds[0], 0u); // texts inline
    EXPECT_GT(kinds[1], 0u); // full redirects
    EXPECT_GT(kinds[2], 0u); // country redirects
}

} // namespace
} // namespace ardentia
