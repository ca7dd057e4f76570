// Cutting the five result cells out of answer pages of every shape.
#include "check/FilingResult.h"

#include <gtest/gtest.h>
#include <random>

using namespace ardentia;

namespace {

// R holds the row marker as a std::string so cases can splice it between cells with + and take
// substrings of it.
const std::string R(kResultRowMarker);
// L and C wrap text in the left-aligned and centred cell tags; the cases expect the extractor to
// take four left cells after the marker and then a centred one.
std::string L(const std::string& text) {
    return "<td align=\"left\">" + text + "</td>";
}
std::string C(const std::string& text) {
    return "<td align=\"center\">" + text + "</td>";
}

} // namespace

// Each case states the five cells expected byte for byte: whatever lies between an opening tag and
// the next </td> is returned unchanged, and a cell that cannot be read leaves its field and every
// later field empty instead of giving no value.
TEST(ExtractFilingResult, CutsTheFiveCellsByteForByte) {
    struct Case {
        const char* what;
        std::string page;
        FilingCells cells;
    } cases[] = {
        {"a centred cell before the first left cell is skipped",
         "<table>" + R + C("1") + L("A") + L("B") + L(" C ") + L("D") +
             C("\xD2\xD1\xB1\xB8\xB0\xB8") + "</tr></table>",
         {"A", "B", " C ", "D", "\xD2\xD1\xB1\xB8\xB0\xB8"}},
        {"a page that ends right after the row marker", "<html>" + R, {"", "", "", "", ""}},
        {"an empty first cell",
         R + L("") + L("B") + L("C") + L("D") + C("E"),
         {"", "B", "C", "D", "E"}},
        {"the row ends right after the fifth cell",
         R + L("A") + L("B") + L("C") + L("D") + C("state"),
         {"A", "B", "C", "D", "state"}},
        {"quotes, inner tags, entities and blanks stay as found",
         R + "\r\n" + L("O'Brien & Co") + L("<b>B</b>") + L("\tC&amp;\r\n") +
             L("<a href='x'>D</a>") + C(" '' "),
         {"O'Brien & Co", "<b>B</b>", "\tC&amp;\r\n", "<a href='x'>D</a>", " '' "}},
        {"only the first result row counts",
         R + L("A") + L("B") + L("C") + L("D") + C("E") + R + L("a") + L("b") + L("c") + L("d") +
             C("e"),
         {"A", "B", "C", "D", "E"}},
        {"cells before the marker are not read",
         L("x") + C("y") + R + L("A") + L("B") + L("C") + L("D") + C("E"),
         {"A", "B", "C", "D", "E"}},
        {"a cell without its closing tag",
         R + L("A") + L("B") + "<td align=\"left\">C",
         {"A", "B", "", "", ""}},
        {"no centred fifth cell",
         R + L("A") + L("B") + L("C") + L("D") + "</tr>",
         {"A", "B", "C", "D", ""}},
        {"GBK cells whose second bytes look like ASCII",
         R + L("\x81\x40\x81\x5B") + L("B") + L("C") + L("D") + C("E"),
         {"\x81\x40\x81\x5B", "B", "C", "D", "E"}},
    };
    // SCOPED_TRACE names the case in any failure, and each field is compared on its own so the
    // message shows which cell differs; a page holding the marker must give a value even when all
    // its cells are empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cells = ExtractFilingResult(c.page);
        ASSERT_TRUE(cells.has_value());
        EXPECT_EQ(cells->sponsor, c.cells.sponsor);
        EXPECT_EQ(cells->licenceNo, c.cells.licenceNo);
        EXPECT_EQ(cells->siteName, c.cells.siteName);
        EXPECT_EQ(cells->siteUrl, c.cells.siteUrl);
        EXPECT_EQ(cells->isRegister, c.cells.isRegister);
    }
}

// The marker is matched exactly: an empty page, a page without it, the marker one byte short, or
// its opening written in capitals all give no value.
TEST(ExtractFilingResult, APageWithoutTheMarkerHoldsNoResult) {
    const std::string cases[] = {
        "", "<html><body>没有符合条件的记录</body></html>",
        R.substr(0, R.size() - 1) + L("A") + L("B") + L("C") + L("D") +
            C("E"),                               // marker cut by one byte
        "<TR BGCOLOR=\"#FFFFFF\"" + R.substr(20), // other case
    };
    for (const auto& page : cases)
        EXPECT_FALSE(ExtractFilingResult(page).has_value()) << page;
}

TEST(ExtractFilingResult, MegabytesOfJunkNeverReadOutsideThePage) {
    // A fixed seed makes the 4 << 20 bytes (4,194,304) the same on every run; the first
    // expectation relies on those bytes not holding the marker.
    std::mt19937 random(20240601);
    std::string junk(4 << 20, '\0');
    for (char& byte : junk)
        byte = static_cast<char>(random());
    EXPECT_FALSE(ExtractFilingResult(junk).has_value());

    // The marker and tags scattered through junk, the page ending inside a tag.
    std::string scattered = junk.substr(0, 1 << 20) + R + junk.substr(0, 1000) +
                            "<td align=\"left\">x</td" + junk.substr(1000, 3) + "</td>" +
                            std::string(kCentreCellTag).substr(0, 10);
    // The marker is present, so a value is expected, but fewer than four complete left cells
    // follow it and the page ends ten bytes into a centred tag, so isRegister must come back empty
    // without any read past the end.
    const auto cells = ExtractFilingResult(scattered);
    ASSERT_TRUE(cells.has_value());
    EXPECT_TRUE(cells->isRegister.empty());
}
