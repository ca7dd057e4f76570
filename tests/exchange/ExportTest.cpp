// Export of the site list: the BIFF bytes, the limits of the format, the file.
#include "exchange/SiteExport.h"
#include "exchange/XlsxExport.h"
#include "store/CheckDateShown.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "tests/support/FileText.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlsxReader.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ardentia;

using ardentia::test::ReadFileText;

namespace {

// Little-endian helpers for the expected bytes.
std::string w16(std::uint16_t v) {
    // Low byte first, as the BIFF stream stores its words.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string w32(std::uint32_t v) {
    return w16(v & 0xFFFF) + w16(v >> 16);
}

std::string bof() {
    // BOF record: type 0x0809, an 8-byte body whose second word is 0x10 and the rest zero.
    return w16(0x0809) + w16(8) + w16(0) + w16(0x10) + w16(0) + w16(0);
}
std::string eof() {
    return w16(0x000A) + w16(0);
}
std::string label(int row, int col, const std::string& gbk) {
    // LABEL record: the body is row, column, format 0 and text length, 8 bytes, then the GBK text;
    // the record's length counts both.
    return w16(0x0204) + w16(8 + gbk.size()) + w16(row) + w16(col) + w16(0) + w16(gbk.size()) + gbk;
}
std::string rk(int row, int col, std::uint32_t raw) {
    // RK record: row, column, format 0 and a 32-bit value. An integer n is stored as n × 4 + 2:
    // shifted left two bits, with the bit that marks an integer set, so 12 becomes 50.
    return w16(0x027E) + w16(10) + w16(row) + w16(col) + w16(0) + w32(raw);
}
std::string blank(int row, int col) {
    // BLANK record: row, column and cell format 0x17, a 6-byte body.
    return w16(0x0201) + w16(6) + w16(row) + w16(col) + w16(0x17);
}

// The title row of the default columns: nine LABELs on row 0.
std::string titleRow() {
    std::string out;
    const char* titles[] = {"序号",     "网站名称", "网站地址URL", "主办单位",    "备案/许可证号",
                            "是否备案", "IP地址",   "IP所在位置",  "上次检查日期"};
    for (int c = 0; c < 9; ++c)
        out += label(0, c, Utf8ToGbk(titles[c]));
    return out;
}

// Records of a list given as texts per column name ("" absent = no value).
using Record = std::map<std::string, std::string>;
// A field missing from a record gives nullopt, so a column bound to "" also yields no value.
std::string build(const std::vector<Record>& records,
                  const std::vector<ExportColumn>& columns = DefaultExportColumns()) {
    return BuildSiteExport(columns, records.size(), [&](std::size_t r, std::size_t c) {
        const auto it = records[r].find(columns[c].field);
        // The string_view points into the record, which outlives the call to BuildSiteExport.
        return it == records[r].end() ? std::nullopt : std::optional<std::string_view>(it->second);
    });
}

// One record of the stream, read back.
struct Rec {
    std::uint16_t type;
    std::string data;
};
// Walks the type and length headers. A record running past the end stops the walk, and the check
// below then reports the leftover bytes.
std::vector<Rec> parse(const std::string& bytes) {
    std::vector<Rec> out;
    std::size_t at = 0;
    auto u16 = [&](std::size_t i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    while (at + 4 <= bytes.size()) {
        const std::uint16_t type = u16(at), length = u16(at + 2);
        if (at + 4 + length > bytes.size())
            break;
        out.push_back({type, bytes.substr(at + 4, length)});
        at += 4 + length;
    }
    EXPECT_EQ(at, bytes.size()) << "the stream ends inside a record";
    return out;
}

TEST(ExportBytes, EmptyList) {
    // An empty list still gets BOF, the title row and EOF.
    EXPECT_EQ(build({}), bof() + titleRow() + eof());
}

TEST(ExportBytes, RecordRows) {
    const std::vector<Record> records{
        // No values but the id: BLANK cells with format 0x17.
        {{"id", "12"}},
        // Chinese texts in GBK; blanks of the long texts kept; checkdate as shown.
        {{"id", "13"},
         {"sitename", "示例网站"},
         {"sitedesc", "  http://www.example.com.cn/\r\n"},
         {"sponsor", "北京示例科技有限公司"},
         {"licence_no", "京ICP备12345678号"},
         {"is_register", "已备案"},
         {"siteIP", "192.0.2.7"},
         {"siteAddr", "中国(示例网络)"},
         {"checkdate", "2026-12-15 04:42:06"}},
        // An empty text is no value; a check exactly at midnight shows the date alone.
        {{"id", "14"}, {"sitename", ""}, {"checkdate", "2026-12-15 00:00:00"}},
    };
    std::string expected = bof() + titleRow();
    expected += rk(1, 0, 50); // 12 * 4 + 2
    // Columns with no value still get a BLANK cell, so every row has all nine cells.
    for (int c = 1; c < 9; ++c)
        expected += blank(1, c);
    expected += rk(2, 0, 13 * 4 + 2);
    expected += label(2, 1, Utf8ToGbk("示例网站"));
    // Texts without Chinese characters are written as they are, with their blanks and CRLF.
    expected += label(2, 2, "  http://www.example.com.cn/\r\n");
    expected += label(2, 3, Utf8ToGbk("北京示例科技有限公司"));
    expected += label(2, 4, Utf8ToGbk("京ICP备12345678号"));
    expected += label(2, 5, Utf8ToGbk("已备案"));
    expected += label(2, 6, "192.0.2.7");
    expected += label(2, 7, Utf8ToGbk("中国(示例网络)"));
    expected += label(2, 8, "2026-12-15 04:42:06");
    expected += rk(3, 0, 14 * 4 + 2);
    // The empty name becomes BLANK like the absent columns; only column 8, the date, has a label.
    for (int c = 1; c < 8; ++c)
        expected += blank(3, c);
    expected += label(3, 8, "2026-12-15");
    expected += eof();
    EXPECT_EQ(build(records), expected);
}

TEST(ExportBytes, CallersColumns) {
    // The grid passes its visible columns in its order; a column bound to nothing is BLANK.
    const std::vector<ExportColumn> columns{{"地址", "sitedesc", ExportKind::Text},
                                            {"空", "", ExportKind::Text},
                                            {"号", "id", ExportKind::Integer}};
    // The id 1 becomes 1 × 4 + 2 = 6 in the RK cell.
    EXPECT_EQ(build({{{"id", "1"}, {"sitedesc", "a.com"}}}, columns),
              bof() + label(0, 0, Utf8ToGbk("地址")) + label(0, 1, Utf8ToGbk("空")) +
                  label(0, 2, Utf8ToGbk("号")) + label(1, 0, "a.com") + blank(1, 1) + rk(1, 2, 6) +
                  eof());
}

TEST(ExportBytes, IdsBeyondRkAreNumbers) {
    struct Case {
        std::string id;
        bool isRk;
        double value;
    } cases[] = {
        {"536870911", true, 536870911.0}, // 2^29 - 1, the largest RK integer
        {"536870912", false, 536870912.0},
        {"9007199254740993", false, 9007199254740992.0}, // the nearest double
    };
    for (const auto& c : cases) {
        const auto recs = parse(build({{{"id", c.id}}}));
        // One BOF, nine titles, nine cells of row 1 and one EOF; recs[10] is the id cell of row 1.
        ASSERT_EQ(recs.size(), 1u + 9 + 9 + 1);
        const Rec& cell = recs[10];
        if (c.isRk) {
            ASSERT_EQ(cell.type, 0x027E) << c.id;
            std::uint32_t raw;
            // The value follows row, column and format at offset 6; shifting right by two drops
            // the flag bits and leaves the integer.
            std::memcpy(&raw, cell.data.data() + 6, 4);
            EXPECT_EQ(raw >> 2, static_cast<std::uint32_t>(c.value)) << c.id;
        } else {
            // Ids past the RK range are NUMBER records, 0x0203: row, column and format, then the
            // 8-byte double.
            ASSERT_EQ(cell.type, 0x0203) << c.id;
            ASSERT_EQ(cell.data.size(), 14u);
            std::uint64_t bits;
            std::memcpy(&bits, cell.data.data() + 6, 8);
            EXPECT_EQ(std::bit_cast<double>(bits), c.value) << c.id;
        }
    }
}

TEST(ExportBytes, TooLongTextIsCutAtACharacter) {
    // 40,000 characters are 80,000 GBK bytes; a LABEL holds 65,527: the cut keeps 32,763 whole
    // characters, never the first byte of the next.
    std::string sponsor;
    for (int i = 0; i < 40000; ++i)
        sponsor += "网";
    const auto recs = parse(build({{{"id", "1"}, {"sponsor", sponsor}, {"sitename", "after"}}}));
    ASSERT_EQ(recs.size(), 20u);
    // recs[10] is row 1's id, so recs[13] is column 3, the sponsor.
    const Rec& cell = recs[10 + 3];
    ASSERT_EQ(cell.type, 0x0204);
    // 2 × 32763 = 65526 bytes, one under the limit; the next whole character would need 65528.
    EXPECT_EQ(cell.data.size(), 8u + 65526u);
    // Each "网" is three UTF-8 bytes, so 32763 characters are 32763 × 3 bytes of the original.
    EXPECT_EQ(GbkToUtf8(cell.data.substr(8)), sponsor.substr(0, 32763 * 3));
    // The stream goes on in step after the long record.
    EXPECT_EQ(recs[10 + 1].data.substr(8), "after");
}

TEST(ExportBytes, EveryTextConvertedAsIfAlone) {
    // Texts are converted to GBK straight into their records; every one must come out as if
    // converted alone: texts that are no UTF-8, that GBK cannot hold, that hold a NUL, amid
    // texts of characters already met.
    const std::string odd[] = {
        "网站", "bad\xFF\xE6\xB5", std::string("nul\0inside", 11), "😀 no GBK", "x", "\xC3"};
    std::vector<Record> records;
    // 1300 records cycle through the six texts; every seventh sponsor, where i % 7 is 0, is empty
    // and so a BLANK cell.
    for (int i = 0; i < 1300; ++i)
        records.push_back({{"id", std::to_string(i + 1)},
                           {"sitename", odd[i % std::size(odd)] + std::to_string(i)},
                           {"sponsor", i % 7 ? odd[(i + 1) % std::size(odd)] : ""}});
    const std::vector<ExportColumn> columns{{"号", "id", ExportKind::Integer},
                                            {"名", "sitename", ExportKind::Text},
                                            {"主", "sponsor", ExportKind::Text}};
    std::string expected = bof() + label(0, 0, Utf8ToGbk("号")) + label(0, 1, Utf8ToGbk("名")) +
                           label(0, 2, Utf8ToGbk("主"));
    for (int i = 0; i < 1300; ++i) {
        // The id i + 1 in RK form, (i + 1) × 4 + 2.
        expected += rk(i + 1, 0, static_cast<std::uint32_t>((i + 1) * 4 + 2));
        expected += label(i + 1, 1, Utf8ToGbk(records[i].at("sitename")));
        const std::string& sponsor = records[i].at("sponsor");
        expected += sponsor.empty() ? blank(i + 1, 2) : label(i + 1, 2, Utf8ToGbk(sponsor));
    }
    expected += eof();
    EXPECT_EQ(build(records, columns), expected);
}

TEST(ExportBytes, MostRecordsASheetHolds) {
    const std::vector<Record> full(kMaxExportRecords, Record{{"id", "1"}});
    const auto recs = parse(build(full, {{"序号", "id", ExportKind::Integer}}));
    // With one column: BOF, one title, one cell for each record, EOF.
    ASSERT_EQ(recs.size(), 1u + 1 + kMaxExportRecords + 1);
    // The last row is 65535, the largest row number a 16-bit field holds.
    EXPECT_EQ(recs[recs.size() - 2].data.substr(0, 2), "\xFF\xFF");

    const std::vector<Record> tooMany(kMaxExportRecords + 1, Record{{"id", "1"}});
    // One record over the limit throws an Error naming both the count, 65536, and the limit,
    // 65535.
    try {
        build(tooMany);
        FAIL() << "65,536 records were written";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("65536"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("65535"), std::string::npos) << e.what();
    }
}

TEST(ShownCheckDate, Forms) {
    // Only a time of exactly midnight is dropped; one second later keeps it, and an empty text
    // stays empty.
    EXPECT_EQ(ShownCheckDate("2026-12-15 04:42:06"), "2026-12-15 04:42:06");
    EXPECT_EQ(ShownCheckDate("2026-12-15 00:00:00"), "2026-12-15");
    EXPECT_EQ(ShownCheckDate("2026-12-15 00:00:01"), "2026-12-15 00:00:01");
    EXPECT_EQ(ShownCheckDate(""), "");
}

// The export of a list on a site database, to a file.
class ExportFile : public ::testing::Test {
protected:
    // Each test gets its own temporary folder holding a new site database, with the list loaded
    // from it.
    void SetUp() override {
        char tmpl[] = "/tmp/ardentia-export-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        m_db.open(m_dir / "SiteDB.dll");
        m_list.RefreshSiteList();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Each call stores one new row, with the name as both site name and address.
    void add(const std::string& name) {
        m_list.append();
        m_list.setFieldText(SiteColumn::sitename, name);
        m_list.setFieldText(SiteColumn::sitedesc, name);
        m_list.post();
    }

    std::filesystem::path m_dir;
    SiteDatabase m_db;
    SiteDataset m_list{m_db};
};

TEST_F(ExportFile, ListReplacesTheFileAndKeepsTheCursor) {
    add("a.com");
    add("b.com");
    m_list.first();
    const auto file = m_dir / "out.xls";
    // The older file is longer than the new export, so a leftover tail would show up as trailing
    // bytes after the parse.
    std::ofstream(file) << std::string(100000, 'x'); // an older, longer file
    // A pending new record is not stored yet and not exported.
    m_list.append();
    ExportSiteList(m_list, file);
    const auto recs = parse(ReadFileText(file));
    // Two stored rows of nine cells; the pending append adds none.
    ASSERT_EQ(recs.size(), 1u + 9 + 2 * 9 + 1);
    EXPECT_EQ(recs[10 + 1].data.substr(8), "a.com");
    EXPECT_EQ(recs[19 + 1].data.substr(8), "b.com");
    EXPECT_EQ(recs.back().type, 0x000A);
    // The export leaves the pending insert and the current row as they were.
    EXPECT_EQ(m_list.state(), DatasetState::Inserting);
    EXPECT_EQ(m_list.currentRow(), 2);
}

// ExportSiteTable reads the table itself. Its XLS output must match the list's byte for byte, and
// its XLSX output cell for cell, text and number, when read back.
TEST_F(ExportFile, TheTableReadStraightGivesWhatTheListGives) {
    add("a.com");
    add("网站.cn");
    m_list.first();
    m_list.edit();
    m_list.setFieldText(SiteColumn::checkdate, "2026-12-15 04:42:06");
    m_list.setFieldText(SiteColumn::sponsor, " 北京示例科技有限公司 ");
    m_list.post();
    const std::vector<ExportColumn> columns{{"地址", "sitedesc", ExportKind::Text},
                                            {"号", "id", ExportKind::Integer},
                                            {"空", "", ExportKind::Text},
                                            {"日期", "checkdate", ExportKind::DateTime},
                                            {"主办", "sponsor", ExportKind::Text}};
    for (const auto format : {ExportFormat::Xls, ExportFormat::Xlsx}) {
        const auto fromList = m_dir / "list.out", fromTable = m_dir / "table.out";
        ExportSiteList(m_list, fromList, columns, format);
        ExportSiteTable(m_db, fromTable, columns, format);
        if (format == ExportFormat::Xls) {
            EXPECT_EQ(ReadFileText(fromTable), ReadFileText(fromList));
        } else {
            const auto a = test::ReadXlsx(fromList), b = test::ReadXlsx(fromTable);
            ASSERT_EQ(a.cells.size(), b.cells.size());
            for (const auto& [at, cell] : a.cells) {
                ASSERT_TRUE(b.cell(at.first, at.second));
                EXPECT_EQ(b.cell(at.first, at.second)->text, cell.text);
                EXPECT_EQ(b.cell(at.first, at.second)->number, cell.number);
            }
        }
    }
    // An unknown field makes the export throw before any file is created.
    EXPECT_THROW(ExportSiteTable(m_db, m_dir / "bad.xls", {{"x", "nosuchcolumn"}}), Error);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "bad.xls"));
}

TEST_F(ExportFile, TheTableExportHoldsTheDatabaseOnlyWhileItReads) {
    add("a.com");
    add("b.com");
    const auto pragma = [&](const char* name) {
        // The cached statement is reset before and after stepping, so it holds no open read on the
        // database between calls.
        auto& query = m_db.connection().cached(std::string("pragma ") + name);
        query.reset();
        EXPECT_TRUE(query.step());
        const auto value = query.columnInt64(0);
        query.reset();
        return value;
    };
    const auto cacheSize = pragma("cache_size");
    const auto gone = m_dir / "gone" / "sites.xls";
    // Two exports that succeed and two into a folder that does not exist, which must throw.
    for (const auto& [file, fails] :
         {std::pair{m_dir / "sites.xls", false}, std::pair{m_dir / "sites.xlsx", false},
          std::pair{gone, true}, std::pair{m_dir / "gone" / "sites.xlsx", true}}) {
        SCOPED_TRACE(file.string());
        if (fails)
            EXPECT_THROW(ExportSiteTable(m_db, file, DefaultExportColumns(), *ExportFormatOf(file)),
                         Error);
        else
            ExportSiteTable(m_db, file, DefaultExportColumns(), *ExportFormatOf(file));
        // Done or failed, no transaction is left open and the connection reads as before.
        EXPECT_TRUE(m_db.connection().autocommit());
        // The export leaves the cache size as it was and memory mapping off.
        EXPECT_EQ(pragma("cache_size"), cacheSize);
        EXPECT_EQ(pragma("mmap_size"), 0);
        // Another program writes at once, without waiting.
        const auto other = sqlite::Connection::open(m_dir / "SiteDB.dll", 0);
        // begin immediate takes the write lock; a read the export still held would stop it.
        other->exec("begin immediate");
        other->exec("update siteinfo set sponsor = 'x' where id = 1");
        other->exec("commit");
    }
}

TEST_F(ExportFile, RefusedExportCreatesNothing) {
    const auto file = m_dir / "out.xls";
    // Too many records are refused before the file is created.
    EXPECT_THROW(WriteSiteExport(file, DefaultExportColumns(), kMaxExportRecords + 1,
                                 [](std::size_t, std::size_t) { return std::nullopt; }),
                 Error);
    EXPECT_FALSE(std::filesystem::exists(file));

    std::ofstream(file) << "old";
    // An unknown column or a closed list throws, and an existing file keeps its content.
    EXPECT_THROW(ExportSiteList(m_list, file, {{"x", "nosuchcolumn", ExportKind::Text}}), Error);
    m_list.close();
    EXPECT_THROW(ExportSiteList(m_list, file), Error);
    EXPECT_EQ(ReadFileText(file), "old");

    m_list.RefreshSiteList();
    // A target inside missing folders throws.
    EXPECT_THROW(ExportSiteList(m_list, m_dir / "no" / "such" / "folder.xls"), Error);
}

// The file replaced only once the new one is complete.

std::vector<std::string> Names(const std::filesystem::path& folder) {
    // The sorted names in a folder, used to show that no temporary file is left beside the target.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// n records of checked sites, every column holding a value.
void WriteSites(const std::filesystem::path& file, std::size_t n,
                ExportFormat format = ExportFormat::Xls) {
    // One fixed value for every default column except id, which is made per row.
    static const std::map<std::string, std::string> values{
        {"sitename", "示例网站"},
        {"sitedesc", "http://www.example.com.cn/index.html"},
        {"sponsor", "北京示例科技有限公司"},
        {"licence_no", "京ICP备12345678号-1"},
        {"is_register", "已备案"},
        {"siteIP", "192.0.2.7"},
        {"siteAddr", "中国(示例网络)"},
        {"checkdate", "2026-12-15 04:42:06"}};
    const auto& columns = DefaultExportColumns();
    std::string id;
    // The id text lives in a variable outside the lambda, so the returned string_view stays valid
    // after the call returns, until the next call.
    const ExportValueReader value = [&](std::size_t r, std::size_t c) {
        if (columns[c].field == "id")
            return std::optional<std::string_view>(id = std::to_string(r + 1));
        return std::optional<std::string_view>(values.at(columns[c].field));
    };
    if (format == ExportFormat::Xlsx)
        WriteSiteXlsx(file, columns, n, value);
    else
        WriteSiteExport(file, columns, n, value);
}

// 10 lines of 20 bytes, 90 of 21 and 400 of 22: 10,890 bytes for the earlier file.
const std::string kOlder = [] {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "an earlier export " + std::to_string(i) + "\n";
    return text;
}();

// What an export onto a folder left: the error (or "done" and the cells read back), whether the
// earlier file is as it was, and the names in the folder.
std::string ExportOver(const std::filesystem::path& file, std::size_t records,
                       ExportFormat format) {
    // A known earlier file is written first, so each run shows whether it was replaced.
    std::ofstream(file, std::ios::binary) << kOlder;
    std::string outcome = "done";
    try {
        // A failure is caught and its message becomes the outcome, so the checks below still run.
        WriteSites(file, records, format);
    } catch (const Error& e) {
        outcome = e.what();
    }
    // A file said to be done is read back whole: the number of its cells.
    if (outcome == "done")
        outcome +=
            std::to_string(format == ExportFormat::Xlsx ? test::ReadXlsx(file).cells.size()
                                                        : parse(ReadFileText(file)).size() - 2);
    // The outcome reads as the error or "done" plus the cell count, "|unchanged|" or "|changed|",
    // then the names in the folder, each followed by a blank.
    outcome += ReadFileText(file) == kOlder ? "|unchanged|" : "|changed|";
    for (const auto& name : Names(file.parent_path()))
        outcome += name + " ";
    return outcome;
}

TEST(ExportReplace, AFullDiskLeavesTheEarlierFileAsItWas) {
    test::TempDir dir("ardentia-export-full");
    const auto disk = dir / "disk";
    std::filesystem::create_directory(disk);
    // A disk that holds all but the last few KiB of the workbook fails late, in the sheet's last
    // pieces or the zip's directory, after the earlier file's 12 KiB.
    WriteSites(dir / "probe.xlsx", 4000, ExportFormat::Xlsx);
    // A probe export of the same 4000 rows measures the workbook, so the disk in the last case can
    // be sized just short of it.
    const auto workbookKiB =
        static_cast<int>(std::filesystem::file_size(dir / "probe.xlsx") / 1024);
    struct Case {
        const char* name;
        ExportFormat format;
        int diskKiB;
    } cases[] = {
        {"sites.xls", ExportFormat::Xls, 64}, // 12 KiB of earlier file; the new one ~1 MiB
        {"sites.xlsx", ExportFormat::Xlsx, 64},
        {"sites.xlsx", ExportFormat::Xlsx, 12 + workbookKiB - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.diskKiB) + " KiB");
        const auto file = disk / c.name;
        // RunOnSmallDisk runs the export on a disk of the given size and returns its report;
        // without a private mount namespace the test is skipped.
        const auto run =
            test::RunOnSmallDisk(disk, c.diskKiB, [&] { return ExportOver(file, 4000, c.format); });
        if (run.noNamespace)
            GTEST_SKIP() << "no private mount namespace can be made here: " << run.whyNot;
        ASSERT_TRUE(run.report) << run.whyNot;
        // The error names the file it could not write.
        const std::string prefix = "无法写入文件“" + file.string() + "”：";
        EXPECT_EQ(run.report->substr(0, prefix.size()), prefix) << *run.report;
        const std::string rest = "|unchanged|" + std::string(c.name) + " ";
        // The earlier file is unchanged and is the only name in the folder, so nothing
        // half-written is left.
        EXPECT_TRUE(run.report->ends_with(rest)) << *run.report;

        // The same disk with room: the file is replaced.
        const auto roomy =
            test::RunOnSmallDisk(disk, 16384, [&] { return ExportOver(file, 4000, c.format); });
        ASSERT_TRUE(roomy.report) << roomy.whyNot;
        // 4000 rows plus the title row, nine cells each: 36009.
        EXPECT_EQ(*roomy.report, "done36009|changed|" + std::string(c.name) + " "); // 4,001 x 9
    }
}

TEST(ExportReplace, AVanishedFolderOrAFolderInTheWay) {
    for (const auto& [name, format] :
         {std::pair{"sites.xls", ExportFormat::Xls}, std::pair{"sites.xlsx", ExportFormat::Xlsx}}) {
        SCOPED_TRACE(name);
        test::TempDir dir("ardentia-export-gone");
        const auto gone = dir / "gone";
        // Made and removed at once, so the path names a folder that no longer exists.
        std::filesystem::create_directory(gone);
        std::filesystem::remove(gone);
        try {
            WriteSites(gone / name, 3, format);
            ADD_FAILURE() << "exported into a folder that is gone";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "无法写入文件“" + (gone / name).string() + "”：文件夹不存在");
        }
        // The export does not create the missing folder.
        EXPECT_FALSE(std::filesystem::exists(gone));

        // A folder where the file should go is left alone.
        const auto folder = dir / name;
        std::filesystem::create_directory(folder);
        std::ofstream(folder / "inside") << "kept";
        // A folder standing where the file should go makes the export throw, and its contents and
        // the folder's neighbours stay as they were.
        EXPECT_THROW(WriteSites(folder, 3, format), Error);
        EXPECT_EQ(ReadFileText(folder / "inside"), "kept");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    }
}

TEST(ExportReplace, ReplacedFileKeepsItsPermissionsAndLinksAreFollowed) {
    test::TempDir dir("ardentia-export-mode");
    const auto file = dir / "sites.xls";
    std::ofstream(file) << kOlder;
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const auto link = dir / "link.xls";
    std::filesystem::create_symlink("sites.xls", link);

    // Writing through the link replaces the file it points to, and the link itself stays a link.
    WriteSites(link, 2);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Two rows of nine cells, between BOF, nine titles and EOF.
    EXPECT_EQ(parse(ReadFileText(file)).size(), 1u + 9 + 2 * 9 + 1);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // & 07777 keeps the permission bits and drops the file type; the replacement keeps the 0640
    // given to the earlier file.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.xls", "sites.xls"}));
}

} // namespace
