// Import of tables: the .csv, .xlsx and .xls readers, the columns of a table, duplicates, files
// refused whole, and lists exported by the program read back.
#include "check/SiteAddress.h"
#include "exchange/CsvImport.h"
#include "exchange/ImportSites.h"
#include "exchange/SiteExport.h"
#include "exchange/SiteImport.h"
#include "exchange/XlsImport.h"
#include "exchange/XlsxImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/exchange/XlsBuilder.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <gtest/gtest.h>
#include <map>
#include <zip.h>

using namespace ardentia;
using ardentia::test::CompoundXls;

namespace {

using Cells = std::vector<std::vector<std::string>>;

// The rows with every column up to the last cell, empty cells as "".
Cells Dense(const ImportRows& rows) {
    // Each cell is placed at index cell.column: resize pads the row with empty strings up to that
    // column, so cells at columns 0 and 2 give {"a", "", "c"}. This relies on the cells of a row
    // arriving in ascending column order, since a smaller column would shrink the row.
    Cells out;
    for (const ImportRow& row : rows) {
        std::vector<std::string> cells;
        for (const ImportCell& cell : row) {
            cells.resize(cell.column);
            cells.push_back(cell.text);
        }
        out.push_back(cells);
    }
    return out;
}

// The rows of a table given as cells (column order, "" for no cell).
ImportRows Table(const Cells& cells) {
    // Empty texts get no cell, so trailing "" entries vanish and an all-empty row becomes a row
    // with no cells. This is the form the readers give for blank rows.
    ImportRows rows;
    for (const auto& texts : cells) {
        ImportRow row;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            if (!texts[c].empty())
                row.push_back({static_cast<std::uint32_t>(c), texts[c]});
        }
        rows.push_back(row);
    }
    return rows;
}

using Pairs = std::vector<std::pair<std::string, std::string>>; // name, address

// Flattens the imported sites into (name, address) pairs in import order, so whole results compare
// with one EXPECT_EQ.
Pairs NamesAndAddresses(const ImportedSites& sites) {
    Pairs out;
    for (const ImportSite& site : sites.sites)
        out.emplace_back(site.name, site.address);
    return out;
}

// Returns the message of an Error thrown by the call, or "(no error)" when it returns normally, so
// a find() for an expected phrase fails visibly. Exceptions of other types are not caught and fail
// the test.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

void WriteZip(const std::filesystem::path& file,
              const std::vector<std::pair<std::string, std::string>>& members) {
    // Writes a zip with minizip, one deflated member per pair, in the given order. The ASSERTs
    // return only from this helper, so a failed write leaves the calling test running against a
    // partial file.
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, data] : members) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// The format's schema names, joined from their root as the writer joins them.
const std::string kSchemaRoot = "http://schemas.openxmlformats.org/";
// The package relationships namespace is built from kSchemaRoot, while the main and relationship
// namespaces below are spelled out whole.
const std::string kPackageRelsNs = kSchemaRoot + "package/2006/relationships";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook laid out as spreadsheet programs lay it out: parts found through the relationships,
// a sheet that is not named sheet1.xml, shared strings.
std::vector<std::pair<std::string, std::string>> Workbook(const std::string& sheetsXml,
                                                          const std::string& sheetData,
                                                          const std::string& sharedStrings) {
    // Relationship type prefix, with its trailing slash, to which the type names "officeDocument",
    // "worksheet" and "sharedStrings" are appended.
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The root relationship points at book/wb.xml rather than a fixed path. The workbook
    // relationships list rId7 (relative target) before rId3 (absolute target), so only a reader
    // that follows r:id finds first.xml. second.xml holds the text "wrong sheet", which shows in
    // results if the wrong sheet is read.
    return {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
        {"_rels/.rels", "<Relationships xmlns=\"" + kPackageRelsNs +
                            "\">"
                            "<Relationship Id=\"rId1\" Type=\"" +
                            rels +
                            "officeDocument\" Target=\"book/wb.xml\"/>"
                            "</Relationships>"},
        {"book/wb.xml", std::string("<x:workbook xmlns:x=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs +
                            "\"><x:sheets>" + sheetsXml + "</x:sheets></x:workbook>"},
        {"book/_rels/wb.xml.rels", "<Relationships xmlns=\"" + kPackageRelsNs +
                                       "\">"
                                       "<Relationship Id=\"rId7\" Type=\"" +
                                       rels +
                                       "worksheet\" Target=\"sheets/second.xml\"/>"
                                       "<Relationship Id=\"rId3\" Type=\"" +
                                       rels +
                                       "worksheet\" Target=\"/book/sheets/first.xml\"/>"
                                       "<Relationship Id=\"rId9\" Type=\"" +
                                       rels +
                                       "sharedStrings\" Target=\"strings.xml\"/>"
                                       "</Relationships>"},
        {"book/sheets/first.xml", std::string("<x:worksheet xmlns:x=\"") + kMainNs +
                                      "\"><x:sheetData>" + sheetData +
                                      "</x:sheetData></x:worksheet>"},
        {"book/sheets/second.xml",
         std::string("<worksheet xmlns=\"") + kMainNs +
             "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is>"
             "</c></row></sheetData></worksheet>"},
        {"book/strings.xml",
         std::string("<sst xmlns=\"") + kMainNs + "\">" + sharedStrings + "</sst>"},
    };
}

// The first sheet listed has sheetId 2 and r:id rId3, which leads to first.xml. A reader picking
// the lowest sheetId, or the first relationship, would land on second.xml instead.
const std::string kTwoSheets =
    "<x:sheet name=\"列表\" sheetId=\"2\" r:id=\"rId3\"/><x:sheet name=\"B\" sheetId=\"1\" "
    "r:id=\"rId7\"/>";

TEST(CsvRows, EncodingsSeparatorsAndQuotes) {
    // The same header and row as the expected cells, encoded as GBK so they fail the UTF-8 check
    // and take the GBK path.
    const std::string gbk = Utf8ToGbk("名称,网址\r\n示例,a.example\r\n");
    const struct {
        const char* what;
        std::string bytes;
        Cells rows;
    } cases[] = {
        {"comma, CR LF, no final break", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"semicolon used most", "a;b;c,d\ne;f\n", {{"a", "b", "c,d"}, {"e", "f"}}},
        {"tab used most", "a\tb\tc,d\n", {{"a", "b", "c,d"}}},
        {"byte-order mark dropped",
         "\xEF\xBB\xBF"
         "网址\n甲.example\n",
         {{"网址"}, {"甲.example"}}},
        {"GBK when not UTF-8", gbk, {{"名称", "网址"}, {"示例", "a.example"}}},
        {"quotes: separator, break and doubled quote inside",
         "\"a,1\",\"x\ny\",\"say \"\"hi\"\"\"\n",
         {{"a,1", "x\ny", "say \"hi\""}}},
        {"separator in quotes on the first line does not count", "\"a;b;c\",d\n", {{"a;b;c", "d"}}},
        {"quote inside an unquoted field is a character", "a\"b,c\n", {{"a\"b", "c"}}},
        {"empty fields and an empty line", "a,,c\n\n,b\n", {{"a", "", "c"}, {}, {"", "b"}}},
        {"CR alone ends a line", "a\rb\r", {{"a"}, {"b"}}},
    };
    // Each case runs through Dense, so trailing empty cells and blank lines compare as the readers
    // produce them. The "what" text labels a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(Dense(ReadCsvRows(c.bytes)), c.rows) << c.what;
}

TEST(CsvRows, RefusesUnclosedQuotesAndBinaryFiles) {
    EXPECT_NE(ErrorOf([] { ReadCsvRows("a,b\n\"open,c\nd\n"); }).find("第 2 行"),
              std::string::npos);
    // Three inputs that must each be refused as not a text file; the middle one is text apart from
    // one NUL byte. The explicit lengths keep the embedded NUL bytes in the strings.
    for (const std::string& bytes : {std::string("PK\x03\x04rest", 8), std::string("a,b\0c", 5),
                                     std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)})
        EXPECT_NE(ErrorOf([&] { ReadCsvRows(bytes); }).find("不是文本文件"), std::string::npos);
}

TEST(CsvRows, ByteOrderMarkMeansUtf8) {
    // A stray byte after the mark refuses the file, naming its line; it is never read as GBK.
    const std::string bom = "\xEF\xBB\xBF";
    // Each input starts with a byte-order mark and has bytes that are not UTF-8. The error must
    // name the line holding them and mention the mark.
    const struct {
        std::string bytes;
        const char* said;
    } cases[] = {
        {bom + "网址\n甲.example\n" + Utf8ToGbk("乙") + ".example\n", "第 3 行"},
        {bom + "网址\r\nb.example\r\rc\xFF", "第 4 行有不是 UTF-8 的字节 0xFF"},
        {bom + "名称,网址\n\"多行\n名称\",\xE7\xBD\n", "第 3 行"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf([&] { ReadCsvRows(c.bytes); });
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("字节顺序标记"), std::string::npos) << error;
    }

    test::TempDir dir;
    // The database file must be created and opened, and the list refreshed, before the dataset can
    // take rows.
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    const auto file = dir / "list.csv";
    test::WriteFileText(file, cases[0].bytes);
    // Through the full import the error also carries the file's path, and the list stays empty, so
    // nothing from a refused file is added.
    const std::string error = ErrorOf([&] { ImportSiteList(list, db, file); });
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(list.rowCount(), 0);
    // Without the mark, bytes that are not UTF-8 still make a GBK file.
    test::WriteFileText(file, Utf8ToGbk("网址\n乙.example\n"));
    // Returns the number of sites added. The single "网址" header makes its column the address, and
    // the address is stored in sitedesc.
    EXPECT_EQ(ImportSiteList(list, db, file), 1u);
    EXPECT_EQ(list.value(0, SiteColumn::sitedesc), "乙.example");
}

TEST(Utf8Check, ValidAndInvalidForms) {
    // Accepts ASCII, three-byte CJK and a four-byte emoji in one string.
    EXPECT_TRUE(IsValidUtf8("abc 网址 😀"));
    // Each input breaks UTF-8 in a different way. The last puts the bad byte after eight ASCII
    // bytes, so a check that stops early would miss it.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xE7\xBD", "\x80", "abcdefgh\xFF"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

TEST(ImportColumns, HeaderAndPlainTables) {
    const struct {
        const char* what;
        Cells table;
        Pairs sites;
        std::size_t empty;
    } cases[] = {
        {"our export's titles: other columns ignored",
         {{"序号", "网站名称", "网站地址URL", "主办单位"}, {"1", "甲", "a.example", "公司"}},
         {{"甲", "a.example"}},
         0},
        {"names trimmed and in any ASCII case, address before name",
         {{" Domain ", "\tSiteName"}, {"b.example", "乙"}},
         {{"乙", "b.example"}},
         0},
        {"header with an address column only: the name is the address",
         {{"url"}, {"c.example"}},
         {{"c.example", "c.example"}},
         0},
        {"no header, one column: addresses",
         {{"a.example"}, {"b.example"}},
         {{"a.example", "a.example"}, {"b.example", "b.example"}},
         0},
        {"no header, two or more columns: name then address",
         {{"甲", "a.example", "x"}, {"乙", "b.example"}},
         {{"甲", "a.example"}, {"乙", "b.example"}},
         0},
        {"empty addresses skipped and counted; an empty name takes the address; a blank row is "
         "passed over uncounted",
         {{"名称", "网址"}, {"甲", ""}, {"", "b.example"}, {"丙", "  "}, {}, {" ", "\t"}},
         {{"b.example", "b.example"}},
         2},
        {"no header: a name without an address counted, blank rows not",
         {{"甲", "a.example"}, {}, {"乙"}, {"", ""}, {"", "c.example"}},
         {{"甲", "a.example"}, {"c.example", "c.example"}},
         1},
        {"blank rows before the first are no rows",
         {{}, {"甲", "a.example"}},
         {{"甲", "a.example"}},
         0},
    };
    // Each table goes through Table, so "" cells are absent rather than empty, just as the file
    // readers give them.
    for (const auto& c : cases) {
        const ImportedSites sites = SitesFromRows(Table(c.table));
        EXPECT_EQ(NamesAndAddresses(sites), c.sites) << c.what;
        EXPECT_EQ(sites.emptyAddresses, c.empty) << c.what;
    }
}

TEST(ImportColumns, HeaderWithoutAnAddressColumnNamesTheColumnsFound) {
    const std::string error = ErrorOf([] {
        // The header has no address column. The error must list the non-empty titles trimmed,
        // quoted and joined in column order, skipping the empty middle title.
        SitesFromRows(Table({{"网站名称", "", " 备注 "}, {"甲", "", "x"}}));
    });
    EXPECT_NE(error.find("没有网站地址列"), std::string::npos) << error;
    EXPECT_NE(error.find("“网站名称”、“备注”"), std::string::npos) << error;
    // Rows that are all blank, or that have no cells, are treated as no data at all, not as a
    // missing address column.
    EXPECT_NE(ErrorOf([] {
                  SitesFromRows(Table({{}, {"", " "}}));
              }).find("没有任何数据"),
              std::string::npos);
}

TEST(ImportColumns, CellsCutAsLinesOfTheTextImport) {
    const std::string ascii(300, 'a');
    // The limit is 255 bytes, so 300 ASCII letters keep 255.
    EXPECT_EQ(CutImportCell(ascii), std::string(255, 'a'));
    // 127 characters of two GBK bytes are 254 bytes; the 128th would split.
    std::string chinese;
    for (int i = 0; i < 200; ++i)
        chinese += "网";
    std::string kept;
    for (int i = 0; i < 127; ++i)
        kept += "网";
    // 127 two-byte characters take 254 bytes, and a 128th would need 256. With a leading "a", 1 +
    // 254 = 255 still fits, so the same 127 remain.
    EXPECT_EQ(CutImportCell(chinese), kept);
    EXPECT_EQ(CutImportCell("a" + chinese), "a" + kept);
    // Characters GBK lacks count one byte each and stay as they are.
    std::string emoji;
    for (int i = 0; i < 300; ++i)
        emoji += "😀";
    // Each emoji counts one byte toward the limit but keeps its four UTF-8 bytes. So 255 emoji
    // survive, which is 255 × 4 = 1020 bytes of text.
    EXPECT_EQ(CutImportCell(emoji), emoji.substr(0, 255 * 4));
    EXPECT_EQ(CutImportCell("短"), "短");
}

TEST(ImportDuplicates, KeyAndMarks) {
    // The host decides: scheme, user, port, path and case do not make another site; a www.
    // prefix does (it is another host), and an international name is one site in either form.
    const struct {
        std::string_view a, b;
        bool same;
    } pairs[] = {
        {"  HTTP://WWW.Example.COM/ \t", "www.example.com", true},
        {"https://user@www.example.com:8443/x?y#z", "www.example.com.", true},
        {"www.example.com", "example.com", false},
        {"www.例子.中国", "http://www.xn--fsqu00a.xn--fiqs8s/", true},
        {"192.0.2.7:8080", "http://192.0.2.7/", true},
        {"not an address", "NOT AN ADDRESS", true},
    };
    // Only equality of keys matters here; the exact key text is pinned down just for the first
    // pair.
    for (const auto& pair : pairs)
        EXPECT_EQ(ImportDuplicateKey(pair.a) == ImportDuplicateKey(pair.b), pair.same)
            << pair.a << " / " << pair.b;
    EXPECT_EQ(ImportDuplicateKey("  HTTP://WWW.Example.COM/ \t"), "www.example.com");
    // An address that is only whitespace gives an empty key.
    EXPECT_EQ(ImportDuplicateKey(" "), "");

    test::TempDir dir;
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    // One stored site whose address differs from the imported ones only in case.
    list.append();
    list.setFieldText(SiteColumn::sitedesc, "A.example");
    list.post();
    const std::vector<ImportSite> sites{{"x", "a.EXAMPLE "}, {"x", "b.example"}, {"x", "B.example"},
                                        {"x", "c.example"},  {"x", ""},          {"x", ""}};
    // a.EXAMPLE repeats the stored A.example. B.example repeats b.example earlier in the same
    // import, and only the later one is marked. The two empty addresses share a key but are never
    // marked.
    EXPECT_EQ(FindImportDuplicates(list, sites),
              (std::vector<bool>{true, false, true, false, false, false}));
}

TEST(ImportDuplicates, KeyIsTheHostAReadOfTheAddressFinds) {
    // The key skips the host reader's IDNA work for plain names; it must give what the reader
    // gives, for the plain names and for everything near them.
    // Without a host, the address's own text: trimmed, ASCII letters lower-cased.
    const auto ownText = [](std::string_view address) {
        // `space` is a three-byte sequence stripped from either end, like the ASCII bytes up to
        // 32.
        const std::string_view space = "\xE3\x80\x80";
        // Repeats until a pass changes nothing, so runs that mix ASCII whitespace with `space` are
        // stripped from both ends, whatever their order.
        for (bool changed = true; changed;) {
            changed = false;
            if (!address.empty() && static_cast<unsigned char>(address.front()) <= 32)
                address.remove_prefix(1), changed = true;
            if (!address.empty() && static_cast<unsigned char>(address.back()) <= 32)
                address.remove_suffix(1), changed = true;
            if (address.starts_with(space))
                address.remove_prefix(3), changed = true;
            if (address.ends_with(space))
                address.remove_suffix(3), changed = true;
        }
        std::string out(address);
        // Only ASCII A–Z are lowered (+32); every other byte, including multi-byte text, is left
        // as it is.
        for (char& c : out)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        return out;
    };
    const std::string_view addresses[] = {
        "www.Example.com",
        "HTTP://WWW.EXAMPLE.COM.CN/index.html",
        "//a.example/x?y",
        " \twww.example.com.. ",
        "示例网站123",
        "http://www.示例.中国/路径",
        "示例网站123.COM",
        "Ab示例.cn",
        "示-例.cn",
        "例_子.cn",
        "xn--fsqu00a.xn--fiqs8s",
        "www.XN--fsqu00a.cn",
        "ab--cd.example",
        "a_b.example",
        "user@www.example.com",
        "www.example.com:8080",
        "192.0.2.7",
        "example.123",
        "example.0x1F",
        "3221225991",
        "[::1]:80",
        "exa mple.com",
        "例子。中国",
        "\xE3\x80\x80例子.中国\xE3\x80\x80",
        "ＥＸＡＭＰＬＥ.com",
        "例\xE4\xB8",
        "\xE9\xBE\xA5.cn",
        "\xE9\xBE\xA6.cn",
        "www.例\xCC\x81.cn",
        "a..b",
        ".",
        "",
        "例例例例例例例例例例.cn",
        "例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例例.cn",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com",
    };
    // And every address of three pieces of these.
    const std::string_view pieces[] = {"a",  "Z9", "例", "\xE9\xBE\xA6", ".", "-",  "_",      "xn--",
                                       "1",  "/",  ":", "@",            " ", "//", "http://", "0x"};
    // 16 pieces taken three at a time give 16 × 16 × 16 = 4096 addresses, covering joins such as
    // "xn--" followed by dots, ports and schemes.
    std::vector<std::string> combined;
    for (const auto a : pieces)
        for (const auto b : pieces)
            for (const auto c : pieces)
                combined.push_back(std::string(a) + std::string(b) + std::string(c));
    // The views point into `combined`, which is not changed after this point, so they stay valid
    // for the loop.
    std::vector<std::string_view> all(std::begin(addresses), std::end(addresses));
    all.insert(all.end(), combined.begin(), combined.end());
    for (const std::string_view address : all) {
        // Where the host reader finds a host, the key must be that host. Otherwise the key must be
        // the address's own trimmed, lower-cased text.
        const SiteAddress read = ReadSiteHost(address);
        if (read.kind != HostKind::None)
            EXPECT_EQ(ImportDuplicateKey(address), read.host) << address;
        else
            EXPECT_EQ(ImportDuplicateKey(address), ownText(address)) << address;
    }
}

TEST(XlsxRows, SharedInlineAndNumberCellsOfTheFirstSheet) {
    test::TempDir dir;
    const auto file = dir / "list.xlsx";
    // Row 2 is absent and gives no row. Row 3 lists C3 before A3, and its cells must be placed by
    // reference. Row 4's cells have no reference, so they take consecutive columns 0 to 3, the
    // empty <x:c/> holding column 1.
    WriteZip(file,
             Workbook(kTwoSheets,
                      "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
                      "<x:c r=\"C1\" t=\"s\"><x:v>1</x:v></x:c></x:row>"
                      "<x:row r=\"3\"><x:c r=\"C3\" t=\"inlineStr\"><x:is><x:t>b&amp;c.example"
                      "</x:t></x:is></x:c><x:c r=\"A3\"><x:v>12345</x:v></x:c></x:row>"
                      "<x:row r=\"4\"><x:c t=\"s\"><x:v>2</x:v></x:c><x:c/><x:c><x:v>1.5E1</x:v>"
                      "</x:c><x:c t=\"str\"><x:f>A1</x:f><x:v>f</x:v></x:c></x:row>",
                      "<si><t>名称</t></si><si><r><t>网</t></r><r><t>址</t></r>"
                      "<rPh><t>ワンシ</t></rPh></si><si><t xml:space=\"preserve\"> 丙 </t></si>"));
    const std::string bytes = test::ReadFileText(file);
    // 1.5E1 reads as "15", &amp; is decoded, and the formula cell gives its cached value "f".
    EXPECT_EQ(Dense(ReadXlsxRows(bytes)),
              (Cells{{"名称", "", "网址"}, {"12345", "", "b&c.example"}, {" 丙 ", "", "15", "f"}}));
    const ImportedSites sites = ReadImportSites(file);
    // The header row names columns 0 and 2. Row 4's address is therefore "15", and its name keeps
    // its spaces.
    EXPECT_EQ(NamesAndAddresses(sites), (Pairs{{"12345", "b&c.example"}, {" 丙 ", "15"}}));
}

TEST(XlsRows, CompoundDocumentThroughLibfreexl) {
    test::TempDir dir;
    const auto file = dir / "list.xls";
    test::WriteFileText(file, CompoundXls({{"网站名称", "网址"},
                                           {"示例网站", "www.example.com"},
                                           {"第二个", "二.例子.cn"}}));
    // The header "网站名称"/"网址" gives name and address columns, and Chinese text must survive the
    // .xls reader.
    const ImportedSites sites = ReadImportSites(file);
    EXPECT_EQ(NamesAndAddresses(sites),
              (Pairs{{"示例网站", "www.example.com"}, {"第二个", "二.例子.cn"}}));

    // Built with the extra argument, the file must be refused as encrypted, with the path in the
    // message.
    test::WriteFileText(file, CompoundXls({{"网址"}, {"a.example"}}, true));
    const std::string error = ErrorOf([&] { ReadImportSites(file); });
    EXPECT_NE(error.find("已加密"), std::string::npos) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

TEST(ImportFiles, RefusedWholeWithTheFileNamed) {
    test::TempDir dir;
    const auto path = [&](const char* name) { return dir / name; };
    // A real export to damage.
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    // 50 rows, so the exported sheet has enough packed data for a byte 100 bytes past the sheet's
    // name to fall inside it.
    for (int i = 0; i < 50; ++i) {
        list.append();
        list.setFieldText(SiteColumn::sitename, "网站" + std::to_string(i));
        list.setFieldText(SiteColumn::sitedesc, "s" + std::to_string(i) + ".example");
        list.post();
    }
    ExportSiteList(list, path("good.xlsx"), DefaultExportColumns(), ExportFormat::Xlsx);
    ExportSiteList(list, path("good.xls"), DefaultExportColumns(), ExportFormat::Xls);
    const std::string xlsx = test::ReadFileText(path("good.xlsx"));
    const std::string xls = test::ReadFileText(path("good.xls"));
    // A byte of the sheet's packed data changed: its checksum no longer holds.
    std::string flipped = xlsx;
    // 24 is the length of "xl/worksheets/sheet1.xml", so the offset lands 100 bytes past the end
    // of the first occurrence of that name.
    const std::size_t sheetData = xlsx.find("xl/worksheets/sheet1.xml") + 24 + 100;
    flipped[sheetData] = static_cast<char>(flipped[sheetData] ^ 0x55);
    // The export's BOF, a FILEPASS, an EOF.
    const std::string encryptedXls = xls.substr(0, 12) +
                                     std::string("\x2F\x00\x02\x00\x00\x00", 6) +
                                     std::string("\x0A\x00\x00\x00", 4);
    // The stream name is appended as raw char16_t bytes, two per character, in the machine's byte
    // order.
    std::u16string name = u"EncryptionInfo";
    std::string encryptedXlsx =
        "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(500, '\0') +
        std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    // Four workbooks damaged only in their content: no sheet entries, an empty sheet, truncated
    // XML, and shared-string index 7 with no strings at all.
    WriteZip(path("nosheets.xlsx"), Workbook("", "", ""));
    WriteZip(path("emptysheet.xlsx"), Workbook(kTwoSheets, "", ""));
    WriteZip(path("badxml.xlsx"), Workbook(kTwoSheets, "<x:row><x:c>", ""));
    WriteZip(path("badshared.xlsx"), Workbook(kTwoSheets,
                                              "<x:row><x:c t=\"s\"><x:v>7</x:v>"
                                              "</x:c></x:row>",
                                              ""));
    const std::string text = "a.example\nb.example\n";
    const struct {
        const char* file;
        std::string bytes; // empty: the file is already there
        const char* why;
    } cases[] = {
        {"text.xlsx", text, "不是 zip"},
        {"text.xls", text, "不是 .xls"},
        {"book.csv", xlsx, "不是文本文件"},
        {"xls.xlsx", xls, "不是 zip"},
        {"xlsx.xls", xlsx, "不是 .xls"},
        {"encrypted.xlsx", encryptedXlsx, "已加密"},
        {"encrypted.xls", encryptedXls, "已加密"},
        {"nosheets.xlsx", "", "没有工作表"},
        {"emptysheet.xlsx", "", "没有任何数据"},
        {"badxml.xlsx", "", "不是完好的 XML"},
        {"badshared.xlsx", "", "共享字符串"},
        {"cut.xlsx", xlsx.substr(0, xlsx.size() / 2), "损坏"},
        {"flipped.xlsx", flipped, "损坏"},
        {"cut.xls", xls.substr(0, xls.size() / 2 + 3), "损坏"},
        {"noeof.xls", xls.substr(0, xls.size() - 4), "没有结束记录"},
        {"compound.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(600, '\x01'), "损坏"},
        {"empty.csv", "", "没有任何数据"},
        {"noaddress.csv", "名称,备注\n甲,x\n", "没有网站地址列"},
    };
    for (const auto& c : cases) {
        // An empty `bytes` means the zip above is already on disk. empty.csv is the exception,
        // where empty bytes are the content to write.
        if (!c.bytes.empty() || std::string_view(c.file) == "empty.csv")
            test::WriteFileText(path(c.file), c.bytes);
        // The row count must not change, so a refused file adds none of its rows, even when its
        // early rows would read.
        const int before = list.rowCount();
        const std::string error = ErrorOf([&] { ImportSiteList(list, db, path(c.file)); });
        EXPECT_NE(error.find(c.why), std::string::npos) << c.file << ": " << error;
        EXPECT_NE(error.find(path(c.file).string()), std::string::npos) << c.file << ": " << error;
        EXPECT_EQ(list.rowCount(), before) << c.file;
    }
}

// What an export wrote, imported into an empty database: the same names and addresses in order.
class RoundTrip : public ::testing::TestWithParam<std::pair<ExportFormat, int>> {};

TEST_P(RoundTrip, ExportedListReadsBack) {
    // Runs once for each format and row count listed in INSTANTIATE_TEST_SUITE_P.
    const auto [format, count] = GetParam();
    test::TempDir dir;
    CreateSiteDatabaseFile(dir / "from.dll");
    CreateSiteDatabaseFile(dir / "to.dll");
    SiteDatabase from;
    from.open(dir / "from.dll");
    SiteDataset list(from);
    list.RefreshSiteList();
    std::vector<std::string> names, addresses;
    for (int i = 0; i < count; ++i) {
        // Names alternate between plain text with a space and text in curly quotes. Odd rows get
        // addresses with a scheme, a Chinese host, a path and "&", so escaping in both formats is
        // exercised.
        names.push_back(i % 3 == 0 ? "示例网站 " + std::to_string(i)
                                   : "站点“" + std::to_string(i) + "”");
        addresses.push_back(i % 2 ? "http://www." + std::to_string(i) + ".例子.cn/路径?a=1&b=2"
                                  : std::to_string(i) + ".example.com");
    }
    // Texts are laid out three per row (name, address, state), in the order of the columns given
    // to appendStored.
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(names[i]);
        texts.push_back(addresses[i]);
        texts.push_back("已备案");
    }
    // Rows are stored in batches of at most kMaxStoredAtOnce. Rows start to end−1 take texts
    // 3·start to 3·end, so the last batch may be short.
    for (std::size_t start = 0; start < names.size(); start += SiteDataset::kMaxStoredAtOnce) {
        const std::size_t end = std::min(names.size(), start + SiteDataset::kMaxStoredAtOnce);
        list.appendStored(
            {SiteColumn::sitename, SiteColumn::sitedesc, SiteColumn::state},
            std::vector<std::string>(texts.begin() + 3 * start, texts.begin() + 3 * end));
    }
    const auto file = dir / (format == ExportFormat::Xlsx ? "list.xlsx" : "list.xls");
    ExportSiteList(list, file, DefaultExportColumns(), format);

    SiteDatabase to;
    to.open(dir / "to.dll");
    SiteDataset imported(to);
    imported.RefreshSiteList();
    // The import returns how many sites it added, and it must be every exported row.
    ASSERT_EQ(ImportSiteList(imported, to, file), static_cast<std::size_t>(count));
    ASSERT_EQ(imported.rowCount(), count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(imported.value(i, SiteColumn::sitename), names[i]) << i;
        ASSERT_EQ(imported.value(i, SiteColumn::sitedesc), addresses[i]) << i;
        // Both sitedesc and siteurl take the imported address. The exported state "已备案" is not
        // carried over: every row comes back as "尚未检测", with is_register unset.
        ASSERT_EQ(imported.value(i, SiteColumn::siteurl), addresses[i]) << i;
        ASSERT_EQ(imported.value(i, SiteColumn::state), "尚未检测") << i;
        ASSERT_EQ(imported.value(i, SiteColumn::is_register), std::nullopt) << i;
    }
}

// Two .xlsx and .xls runs of 300 rows, plus one .xls run of 65535 rows.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values(std::pair{ExportFormat::Xlsx, 300},
                                           std::pair{ExportFormat::Xls, 300},
                                           std::pair{ExportFormat::Xls, 65535}));

TEST(XlsxRows, EscapesDecoded) {
    // As Excel writes them: in shared and inline strings, any case of hex digit, a surrogate pair
    // as two escapes; what is not a whole escape stays as it is.
    test::TempDir dir;
    const auto file = dir / "escapes.xlsx";
    // In shared string 0, _x005F_ decodes to "_", and the x0041_ that follows is not decoded
    // again, giving "aAb_x0041_". Hex digits are read in either case, so _x000d_ and _x000A_ give
    // CR and LF.
    WriteZip(file, Workbook(kTwoSheets,
                            "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"inlineStr\"><x:is>"
                            "<x:t>a_x000d__x000A_b_x0009_</x:t></x:is></x:c></x:row>"
                            "<x:row><x:c t=\"s\"><x:v>1</x:v></x:c><x:c t=\"inlineStr\"><x:is>"
                            "<x:t>_xD83D__xDE00_ _xD800_x _x0000_</x:t></x:is></x:c></x:row>",
                            "<si><t>a_x0041_b_x005F_x0041_</t></si>"
                            "<si><t>_x004_ _x00G1_ _x0041 x0041_</t></si>"));
    // Shared string 1 has only malformed escapes and stays unchanged. The surrogate pair joins
    // into one emoji. The lone high surrogate and _x0000_ each become the same three replacement
    // bytes.
    EXPECT_EQ(Dense(ReadXlsxRows(test::ReadFileText(file))),
              (Cells{{"aAb_x0041_", "a\r\nb\t"},
                     {"_x004_ _x00G1_ _x0041 x0041_", "😀 \xEF\xBF\xBDx \xEF\xBF\xBD"}}));
}

TEST(XlsxRows, OwnExportReadsBackUnchanged) {
    // Texts the export must escape: control characters, a carriage return, and text that reads
    // as an escape itself.
    const std::vector<std::string> texts{"a_x0041_b",       "a\rb\r\n",        "\x01\x1F\x7F tab\t",
                                         "_x005F_ and _x", "x_y__z_x0041",      "😀_xD83D_",
                                         "名称_x4E2D_"};
    test::TempDir dir;
    CreateSiteDatabaseFile(dir / "from.dll");
    CreateSiteDatabaseFile(dir / "to.dll");
    SiteDatabase from;
    from.open(dir / "from.dll");
    SiteDataset list(from);
    list.RefreshSiteList();
    for (const std::string& text : texts) {
        list.append();
        list.setFieldText(SiteColumn::sitename, text);
        list.setFieldText(SiteColumn::sitedesc, "a.example/" + text);
        list.post();
    }
    const auto file = dir / "list.xlsx";
    ExportSiteList(list, file, DefaultExportColumns(), ExportFormat::Xlsx);
    SiteDatabase to;
    to.open(dir / "to.dll");
    SiteDataset imported(to);
    imported.RefreshSiteList();
    // Every row must come back, with both the name and the address text exactly as stored before
    // export.
    ASSERT_EQ(ImportSiteList(imported, to, file), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(imported.value(row, SiteColumn::sitename), texts[i]) << i;
        EXPECT_EQ(imported.value(row, SiteColumn::sitedesc), "a.example/" + texts[i]) << i;
    }
}

TEST(ImportFiles, FormatByExtension) {
    // The extension is matched without regard to case. An unknown extension, or none at all, falls
    // back to the text import.
    EXPECT_EQ(ImportFormatOf("a.CSV"), ImportFormat::Csv);
    EXPECT_EQ(ImportFormatOf("a.Xlsx"), ImportFormat::Xlsx);
    EXPECT_EQ(ImportFormatOf("a.xls"), ImportFormat::Xls);
    EXPECT_EQ(ImportFormatOf("a.txt"), ImportFormat::Text);
    EXPECT_EQ(ImportFormatOf("list"), ImportFormat::Text);
}

} // namespace
