// Export of the site list as an .xlsx workbook, read back cell by cell.
#include "exchange/XlsxExport.h"

#include "exchange/SiteExport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlsxReader.h"
#include "text/Error.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace ardentia;
using ardentia::test::ReadXlsx;
using ardentia::test::XlsxSheet;

namespace {

// Records of a list given as texts per column name (absent: no value).
using Record = std::map<std::string, std::string>;

XlsxSheet Export(const test::TempDir& dir, const std::vector<Record>& records,
                 const std::vector<ExportColumn>& columns = DefaultExportColumns()) {
    const auto file = dir / "sites.xlsx";
    WriteSiteXlsx(file, columns, records.size(), [&](std::size_t r, std::size_t c) {
        const auto it = records[r].find(columns[c].field);
        return it == records[r].end() ? std::nullopt : std::optional<std::string_view>(it->second);
    });
    return ReadXlsx(file);
}

std::string Text(const XlsxSheet& sheet, int row, int column) {
    const auto* cell = sheet.cell(row, column);
    if (!cell)
        return "<none>";
    return cell->isNumber ? "#" + std::to_string(cell->number) : cell->text;
}

TEST(XlsxExport, TitleRowAndRecordRows) {
    test::TempDir dir;
    const XlsxSheet sheet = Export(
        dir, {
                 {{"id", "12"}}, // no values but the id: no cells
                 {{"id", "13"},
                  {"sitename", "示例网站"},
                  {"sitedesc", "  http://www.example.com.cn/\r\n"},
                  {"sponsor", "北京示例科技有限公司 "},
                  {"licence_no", "京ICP备12345678号"},
                  {"is_register", "已备案"},
                  {"siteIP", "192.0.2.7"},
                  {"siteAddr", "中国(示例网络)"},
                  {"checkdate", "2026-12-15 04:42:06"}},
                 // An empty text is no value; a check exactly at midnight shows the date alone.
                 {{"id", "14"}, {"sitename", ""}, {"checkdate", "2026-12-15 00:00:00"}},
             });
    EXPECT_EQ(sheet.name, "网站列表");
    const char* titles[] = {"序号",     "网站名称", "网站地址URL", "主办单位",    "备案/许可证号",
                            "是否备案", "IP地址",   "IP所在位置",  "上次检查日期"};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(Text(sheet, 0, c), titles[c]) << c;
        EXPECT_TRUE(sheet.cell(0, c)->bold) << c;
    }
    // The title row stays in view and carries the filter over the whole list.
    EXPECT_EQ(sheet.frozenRows, 1);
    EXPECT_EQ(sheet.autoFilter, "A1:I4");
    // Widths near the grid's: a character is 7 pixels wide, plus 5 of margin.
    const int gridWidths[] = {56, 146, 193, 100, 119, 70, 104, 100, 96};
    for (int c = 0; c < 9; ++c)
        EXPECT_NEAR(sheet.widths.at(c) * 7 + 5, gridWidths[c], 7) << c;

    // The id is a number; the texts are Unicode, stored as they are (blanks and line breaks).
    ASSERT_NE(sheet.cell(1, 0), nullptr);
    EXPECT_TRUE(sheet.cell(1, 0)->isNumber);
    EXPECT_EQ(sheet.cell(1, 0)->number, 12);
    EXPECT_FALSE(sheet.cell(1, 0)->bold);
    for (int c = 1; c < 9; ++c)
        EXPECT_EQ(sheet.cell(1, c), nullptr) << c;
    const std::vector<std::string> second{"#13.000000",
                                          "示例网站",
                                          "  http://www.example.com.cn/\r\n",
                                          "北京示例科技有限公司 ",
                                          "京ICP备12345678号",
                                          "已备案",
                                          "192.0.2.7",
                                          "中国(示例网络)",
                                          "2026-12-15 04:42:06"};
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(Text(sheet, 2, c), second[c]) << c;
    EXPECT_EQ(Text(sheet, 3, 0), "#14.000000");
    EXPECT_EQ(sheet.cell(3, 1), nullptr);
    EXPECT_EQ(Text(sheet, 3, 8), "2026-12-15");
    EXPECT_EQ(sheet.cells.size(), 9u + 1 + 9 + 2);
}

TEST(XlsxExport, CallersColumnsAndEmptyList) {
    test::TempDir dir;
    // The grid passes its visible columns in its order and widths; a column bound to nothing
    // has its title and no cells.
    const std::vector<ExportColumn> columns{{"地址", "sitedesc", ExportKind::Text, 300},
                                            {"空", "", ExportKind::Text},
                                            {"号", "id", ExportKind::Integer}};
    const XlsxSheet sheet = Export(dir, {{{"id", "1"}, {"sitedesc", "a.com"}}}, columns);
    EXPECT_EQ(Text(sheet, 0, 0), "地址");
    EXPECT_EQ(Text(sheet, 0, 1), "空");
    EXPECT_EQ(Text(sheet, 0, 2), "号");
    EXPECT_EQ(Text(sheet, 1, 0), "a.com");
    EXPECT_EQ(sheet.cell(1, 1), nullptr);
    EXPECT_EQ(Text(sheet, 1, 2), "#1.000000");
    EXPECT_EQ(sheet.autoFilter, "A1:C2");
    EXPECT_NEAR(sheet.widths.at(0) * 7 + 5, 300, 7);
    EXPECT_NEAR(sheet.widths.at(2) * 7 + 5, 56, 7); // the grid's width of id

    const XlsxSheet empty = Export(dir, {});
    EXPECT_EQ(empty.cells.size(), 9u);
    EXPECT_EQ(empty.autoFilter, "A1:I1");
    EXPECT_EQ(empty.frozenRows, 1);
}

TEST(XlsxExport, TextsReadBackAsTheyWere) {
    std::string longText;
    for (int i = 0; i < 40000; ++i)
        longText += "网";
    struct Case {
        std::string stored, shown;
    } cases[] = {
        // Markup characters, control characters and the format's own escape form.
        {"a&b <c> \"d\" 'e'", "a&b <c> \"d\" 'e'"},
        {"tab\there\x01\x1F", "tab\there\x01\x1F"},
        {"line\r\nend\r", "line\r\nend\r"},
        {"not characters \xEF\xBF\xBE\xEF\xBF\xBF", "not characters \xEF\xBF\xBE\xEF\xBF\xBF"},
        {"_x0041_ and _x00e9_ stay", "_x0041_ and _x00e9_ stay"},
        {"_x12_ _xZZZZ_ __x0041__", "_x12_ _xZZZZ_ __x0041__"},
        // Bytes that are no UTF-8 become U+FFFD.
        {"ab\xFF\xC3(cd\xE6\xB5", "ab\xEF\xBF\xBD\xEF\xBF\xBD(cd\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"😀 4 bytes", "😀 4 bytes"},
        // Past the most a cell holds: cut after 32,767 characters.
        {longText, longText.substr(0, 32767 * 3)},
        {std::string(40000, 'x'), std::string(32767, 'x')},
    };
    test::TempDir dir;
    std::vector<Record> records;
    for (const Case& c : cases)
        records.push_back({{"id", "1"}, {"sitename", c.stored}});
    const XlsxSheet sheet = Export(dir, records);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Text(sheet, static_cast<int>(i) + 1, 1), cases[i].shown) << i;
    // What XML cannot hold, or would read back otherwise (a carriage return), is escaped: the
    // sheet has no control character but tab and line feed, and no U+FFFE or U+FFFF.
    const std::string xml = test::ReadZip(dir / "sites.xlsx").at("xl/worksheets/sheet1.xml");
    for (const char c : xml)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
            << static_cast<int>(c);
    EXPECT_EQ(xml.find("\xEF\xBF\xBE"), std::string::npos);
    EXPECT_EQ(xml.find("\xEF\xBF\xBF"), std::string::npos);
}

TEST(XlsxExport, IdsAndNumbers) {
    test::TempDir dir;
    const std::vector<ExportColumn> columns{{"号", "id", ExportKind::Integer},
                                            {"数", "n", ExportKind::Number}};
    const XlsxSheet sheet = Export(dir,
                                   {{{"id", "536870912"}, {"n", "2.5"}},
                                    {{"id", "9007199254740993"}, {"n", "x"}},
                                    {{"id", "12a"}, {"n", "-0.125"}},
                                    {{"id", "1"}, {"n", "nan"}},
                                    {{"id", "2"}, {"n", "inf"}}},
                                   columns);
    EXPECT_EQ(sheet.cell(1, 0)->number, 536870912.0);
    EXPECT_EQ(sheet.cell(1, 1)->number, 2.5);
    EXPECT_EQ(sheet.cell(2, 0)->number, 9007199254740992.0); // the nearest double
    EXPECT_EQ(Text(sheet, 2, 1), "x");                       // not a number after all: its text
    EXPECT_EQ(Text(sheet, 3, 0), "12a");
    EXPECT_EQ(sheet.cell(3, 1)->number, -0.125);
    EXPECT_EQ(Text(sheet, 4, 1), "nan"); // the format has no NaN and no infinity
    EXPECT_EQ(Text(sheet, 5, 1), "inf");
}

TEST(XlsxExport, MoreRowsThanTheOlderFormatHolds) {
    test::TempDir dir;
    const std::size_t records = 70000;
    const std::vector<ExportColumn> columns{{"序号", "id", ExportKind::Integer}};
    std::string id;
    WriteSiteXlsx(dir / "big.xlsx", columns, records, [&](std::size_t r, std::size_t) {
        return std::optional<std::string_view>(id = std::to_string(r + 1));
    });
    const XlsxSheet sheet = ReadXlsx(dir / "big.xlsx");
    EXPECT_EQ(sheet.cells.size(), records + 1);
    EXPECT_EQ(sheet.cell(70000, 0)->number, 70000);
    EXPECT_EQ(sheet.autoFilter, "A1:A70001");

    // A list longer than a sheet of this format holds is refused before anything is written.
    bool asked = false;
    try {
        WriteSiteXlsx(dir / "huge.xlsx", columns, kMaxXlsxRecords + 1,
                      [&](std::size_t, std::size_t) {
                          asked = true;
                          return std::nullopt;
                      });
        ADD_FAILURE() << "1,048,576 records were exported";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(asked);
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.xlsx"));
}

TEST(XlsxExport, FormatByExtension) {
    EXPECT_EQ(ExportFormatOf("a/list.xls"), ExportFormat::Xls);
    EXPECT_EQ(ExportFormatOf("LIST.XLS"), ExportFormat::Xls);
    EXPECT_EQ(ExportFormatOf("list.xlsx"), ExportFormat::Xlsx);
    EXPECT_EQ(ExportFormatOf("list.XlsX"), ExportFormat::Xlsx);
    for (const char* other : {"list", "list.csv", "list.xls.bak", ".xls", "list.xlsm", "xlsx"})
        EXPECT_EQ(ExportFormatOf(other), std::nullopt) << other;
}

TEST(XlsxExport, ListOnADatabase) {
    test::TempDir dir;
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    for (const char* name : {"甲.example", "乙.example"}) {
        list.append();
        list.setFieldText(SiteColumn::sitename, name);
        list.setFieldText(SiteColumn::sitedesc, name);
        list.post();
    }
    list.first();
    list.append(); // pending: not stored, not exported
    ExportSiteList(list, dir / "list.xlsx", DefaultExportColumns(), ExportFormat::Xlsx);
    const XlsxSheet sheet = ReadXlsx(dir / "list.xlsx");
    EXPECT_EQ(Text(sheet, 1, 2), "甲.example");
    EXPECT_EQ(Text(sheet, 2, 2), "乙.example");
    EXPECT_EQ(sheet.cell(3, 0), nullptr);
    EXPECT_EQ(list.state(), DatasetState::Inserting);
    EXPECT_EQ(list.currentRow(), 2);
}

} // namespace
