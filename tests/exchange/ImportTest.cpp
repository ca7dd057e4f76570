// Import of a site list: the line rules, the 255-byte cut and what reaches the table.
#include "exchange/SiteImport.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace ardentia;

namespace {

// Joins piece times copies; a count of zero or less gives an empty string. With a GBK character it
// builds lines of a known byte length, such as 200 characters of kWang giving 400 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string kWang = Utf8ToGbk("网"); // two bytes in GBK

// Each CR LF, lone CR or lone LF ends a line, so LF CR counts as two breaks. A break at the very
// end adds no line. The first NUL ends the whole split, dropping everything after it, even later
// lines.
TEST(ImportLines, SplitRules) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty file", "", {}},
        {"a final break adds no line", "word\r\n", {"word"}},
        {"no final break", "a\r\nb", {"a", "b"}},
        {"CR LF CR LF keeps the empty line between", "a\r\n\r\nb", {"a", "", "b"}},
        {"CR alone and LF alone", "a\rb\nc", {"a", "b", "c"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"only breaks", "\r\n\n\r", {"", "", ""}},
        {"blanks are kept", "  a \t\r\n", {"  a \t"}},
        {"NUL in the third line", std::string("a\nb\ncd\0ef\ng", 10), {"a", "b", "cd"}},
        {"NUL at the start of the third line", std::string("a\nb\n\0x", 6), {"a", "b"}},
        {"a byte order mark stays", "\xEF\xBB\xBFsite", {"\xEF\xBB\xBFsite"}},
    };
    // Each line is copied into a string so it can be compared with the expected Lines.
    for (const auto& c : cases) {
        Lines got;
        for (const auto line : SplitImportLines(c.bytes))
            got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.what;
    }
}

// The cut keeps at most 255 bytes without splitting a GBK character. With 200 two-byte characters,
// byte 255 is the lead byte of character 128, so it is dropped and 254 bytes remain. One ASCII
// byte first shifts the pairs by one, so the 255th byte ends a whole character. In the last case
// '1' cannot be a GBK trail byte, so \x81 stands alone and is kept.
TEST(ImportLines, CutAt255Bytes) {
    struct Case {
        const char* what;
        std::string line;
        std::size_t size;
    } cases[] = {
        {"short line whole", "example.com", 11},
        {"300 ASCII characters", std::string(300, 'x'), 255},
        {"200 Chinese characters: the half character at the cut is dropped", repeat(kWang, 200),
         254},
        {"one ASCII byte first: the cut falls between characters", "x" + repeat(kWang, 200), 255},
        {"255 bytes ending in a lead byte stay whole", std::string(254, 'x') + "\xCD", 255},
        {"a lead byte without a trail byte counts as one",
         std::string(254, 'x') +
             "\x81"
             "1" +
             std::string(10, 'x'),
         255},
    };
    // The cut must be a prefix of the line, not a re-encoded copy of it.
    for (const auto& c : cases) {
        const auto cut = CutImportLine(c.line);
        EXPECT_EQ(cut.size(), c.size) << c.what;
        EXPECT_EQ(cut, std::string_view(c.line).substr(0, c.size)) << c.what;
    }
}

// A fresh site database in a folder of its own, with the list open on it.
class ImportDb : public ::testing::Test {
protected:
    // The database file must exist before m_db opens it. The list is refreshed so that it starts
    // from the table as it is.
    void SetUp() override {
        char tmpl[] = "/tmp/ardentia-import-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        m_db.open(m_dir / "SiteDB.dll");
        m_list.RefreshSiteList();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Each call writes a new file (list1.txt, list2.txt, ...), so cases never overwrite each
    // other. Binary mode puts the CR and LF bytes into the file exactly as given.
    std::filesystem::path write(const std::string& bytes) {
        const auto file = m_dir / ("list" + std::to_string(++m_files) + ".txt");
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // othersNull holds only when every column the import does not fill is null.
    struct Row {
        std::string sitename, siteurl, sitedesc, state;
        bool othersNull;
    };
    // What the table holds, read through a connection of its own.
    std::vector<Row> stored() {
        // This connection reads what reached the table rather than what m_list holds in memory.
        SiteDatabase db;
        db.open(m_dir / "SiteDB.dll");
        SiteDataset list(db);
        list.RefreshSiteList();
        std::vector<Row> rows;
        for (int r = 0; r < list.rowCount(); ++r) {
            auto text = [&](SiteColumn c) {
                // A null value reads as "<null>", so it can never equal an imported text.
                return std::string(list.value(r, c).value_or("<null>"));
            };
            // Starts true and turns false at the first of the listed columns that holds a value.
            bool othersNull = true;
            for (auto c : {SiteColumn::checkdate, SiteColumn::sponsor, SiteColumn::licence_no,
                           SiteColumn::sitename_ba, SiteColumn::siteurl_ba, SiteColumn::is_register,
                           SiteColumn::siteIP, SiteColumn::siteAddr})
                othersNull = othersNull && !list.value(r, c);
            rows.push_back({text(SiteColumn::sitename), text(SiteColumn::siteurl),
                            text(SiteColumn::sitedesc), text(SiteColumn::state), othersNull});
        }
        return rows;
    }

    std::filesystem::path m_dir;
    int m_files = 0;
    SiteDatabase m_db;
    // m_list is built on m_db, so m_db must stay declared before it.
    SiteDataset m_list{m_db};
};

// All cases share one database, so each case checks only the rows added after its own start. The
// Chinese case is 400 bytes, cut to 254: 63 pairs of 网站 (126 characters) plus one 网. Each of name,
// address and description gets the same cut line, and state gets the fixed text.
TEST_F(ImportDb, FilesBecomeRecords) {
    const std::string chinese = repeat("网站", 100); // 200 characters, 400 bytes in GBK
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"empty file", "", {}},
        {"one word and a final break", "example.com\r\n", {"example.com"}},
        {"CR LF CR LF", "a.com\r\n\r\nb.com", {"a.com", "", "b.com"}},
        {"300 ASCII characters", std::string(300, 'w'), {std::string(255, 'w')}},
        {"200 Chinese characters", Utf8ToGbk(chinese), {repeat("网站", 63) + "网"}},
        {"leading blanks kept", "   www.example.com  ", {"   www.example.com  "}},
        {"NUL in the third line", std::string("a\nb\nc\0d\ne", 9), {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count taken before the import is where this case's rows begin.
        const std::size_t before = stored().size();
        EXPECT_EQ(ImportSiteList(m_list, m_db, write(c.bytes)), c.names.size());
        const auto rows = stored();
        ASSERT_EQ(rows.size(), before + c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const Row& row = rows[before + i];
            EXPECT_EQ(row.sitename, c.names[i]);
            EXPECT_EQ(row.siteurl, c.names[i]);
            EXPECT_EQ(row.sitedesc, c.names[i]);
            EXPECT_EQ(row.state, "尚未检测");
            EXPECT_TRUE(row.othersNull);
        }
    }
    // The list holds the new records at its end too, the last one current.
    EXPECT_EQ(m_list.rowCount(), static_cast<int>(stored().size()));
    EXPECT_EQ(m_list.currentRow(), m_list.rowCount() - 1);
    EXPECT_EQ(m_list.state(), DatasetState::Browsing);
}

// ImportSiteList does not look for duplicates, so the second pass adds rows 2 and 3 again.
TEST_F(ImportDb, SameFileTwiceDoublesEverySite) {
    const auto file = write("a.com\nb.com\n");
    EXPECT_EQ(ImportSiteList(m_list, m_db, file), 2u);
    EXPECT_EQ(ImportSiteList(m_list, m_db, file), 2u);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].sitename, "a.com");
    EXPECT_EQ(rows[3].sitename, "b.com");
}

TEST_F(ImportDb, RefusedLineKeepsTheLinesBefore) {
    // The trigger aborts only the insert of the name 'bad'. Its message must come back inside the
    // Error the import throws.
    ScratchQuery(m_db).execute(
        "create trigger refuse before insert on siteinfo when new.sitename = 'bad' "
        "begin select raise(abort, 'line refused'); end");
    try {
        ImportSiteList(m_list, m_db, write("a.com\nb.com\nbad\nc.com\n"));
        FAIL() << "the refused line raised nothing";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("line refused"), std::string::npos) << e.what();
    }
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].sitename, "b.com");
    // The refused record stays pending; the list's listeners were resumed.
    EXPECT_EQ(m_list.state(), DatasetState::Inserting);
    EXPECT_FALSE(m_list.controlsDisabled());
    // No group of statements is left open after the failure.
    EXPECT_FALSE(m_db.inGroup());
}

TEST_F(ImportDb, LongListsGoManyLinesAStatementAndStopAtTheRefusedLine) {
    // Lines are stored many to a statement; a refused one in the middle of such a group still
    // stops the import exactly there.
    ScratchQuery(m_db).execute(
        "create trigger refuse before insert on siteinfo when new.sitename = 'bad' "
        "begin select raise(abort, 'line refused'); end");
    std::string lines;
    for (int i = 1; i <= 700; ++i)
        lines += (i == 400 ? std::string("bad") : "s" + std::to_string(i) + ".example") + "\n";
    EXPECT_THROW(ImportSiteList(m_list, m_db, write(lines)), Error);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 399u);
    EXPECT_EQ(rows[398].sitename, "s399.example");
    EXPECT_EQ(m_list.state(), DatasetState::Inserting);
    // 399 stored rows plus the pending record 'bad' make 400 in the list.
    EXPECT_EQ(m_list.rowCount(), 400);
    EXPECT_EQ(m_list.fieldText(SiteColumn::sitename), "bad");
}

TEST_F(ImportDb, TheListHoldsTheIdsTheTableGave) {
    struct Case {
        const char* what;
        std::int64_t largestBefore; // 0: an empty table
        std::size_t lines, stored;
    } cases[] = {
        {"an empty table", 0, 1000, 1000},
        {"large ids", 1000000000000, 300, 300},
        // The last ids of the range: line by line until they run out, and the database then
        // drops the whole group (it calls the file full), as it would have line by line.
        {"ids running out", INT64_MAX - 10, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh database for each case.
        TearDown();
        SetUp();
        // A row with the largest id is inserted first, so the new ids must follow it. before
        // counts that row.
        if (c.largestBefore > 0) {
            ScratchQuery(m_db).execute("insert into siteinfo (id, sitename) values (?, 'x')",
                                       {SqlValue(c.largestBefore)});
            m_list.RefreshSiteList();
        }
        const int before = m_list.rowCount();
        std::string lines;
        for (std::size_t i = 0; i < c.lines; ++i)
            lines += "s" + std::to_string(i) + ".example\n";
        // When the import throws, cancel drops the pending record so the list can match the table
        // again.
        try {
            EXPECT_EQ(ImportSiteList(m_list, m_db, write(lines)), c.stored);
        } catch (const Error&) {
            EXPECT_LT(c.stored, c.lines) << "an import that should have gone through failed";
            m_list.cancel();
        }
        // A second connection checks that every id and name in m_list matches the table, row by
        // row.
        SiteDatabase db;
        db.open(m_dir / "SiteDB.dll");
        SiteDataset table(db);
        table.RefreshSiteList();
        ASSERT_EQ(table.rowCount(), before + static_cast<int>(c.stored));
        ASSERT_EQ(m_list.rowCount(), table.rowCount());
        for (int r = 0; r < table.rowCount(); ++r) {
            ASSERT_EQ(m_list.idAt(r), table.idAt(r)) << r;
            ASSERT_EQ(m_list.value(r, SiteColumn::sitename), table.value(r, SiteColumn::sitename))
                << r;
        }
    }
}

// A missing file and a folder both throw before anything is stored, and the list's controls are
// not left disabled.
TEST_F(ImportDb, UnreadableFileAddsNothing) {
    EXPECT_THROW(ImportSiteList(m_list, m_db, m_dir / "missing.txt"), Error);
    EXPECT_THROW(ImportSiteList(m_list, m_db, m_dir), Error); // a folder
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(m_list.controlsDisabled());
}

// On a closed list the import throws and no line reaches the table.
TEST_F(ImportDb, ClosedListStoresNothing) {
    m_list.close();
    EXPECT_THROW(ImportSiteList(m_list, m_db, write("a.com\n")), Error);
    EXPECT_TRUE(stored().empty());
}

} // namespace
