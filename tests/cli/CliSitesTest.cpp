// korvane-cli's commands on the site list, each run as a process: what they print, what they
// store, and how they fail.
#include "store/ScratchQuery.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/XlsxReader.h"
#include "text/Gbk.h"

using namespace ardentia;
using namespace ardentia::test;

namespace {

// The exact messages, after the "korvane-cli: " prefix, for a blank name or address, shared by add
// and edit.
const std::string kNameMissing = "请填写网站名称，否则系统无法保存数据！";
const std::string kAddressMissing = "请填写网站地址，否则系统无法保存数据！";

// Every test starts from a database created by init and holding no sites.
class CliSites : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        const Ran init = cli({"init", db.string()});
        ASSERT_EQ(init.status, 0) << init.err;
    }

    // Writes columns the commands never write, as a check would.
    void markChecked(int id, const std::string& checkdate) {
        // Opens the database file directly, bypassing the program. The sponsor's leading blanks
        // and trailing CRLF let tests see where a value is shown trimmed and where it is printed
        // as stored.
        SiteDatabase database;
        database.open(db);
        ScratchQuery(database).execute("update siteinfo set state = ?, checkdate = ?, sponsor = ?, "
                                       "is_register = ? where id = ?",
                                       {"已经检查", checkdate, "  示例主办单位\r\n", "已备案", id});
    }
};

// Help exits 0 and names every subcommand and the global registry option.
TEST_F(CliSites, UsageAndHelp) {
    const Ran help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command :
         {"init", "list", "add", "edit", "delete", "import", "export", "domain", "ip", "check"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    EXPECT_NE(help.out.find("--registry"), std::string::npos);

    // One wrong command line each: what is wrong, its arguments, and the usage text the error must
    // contain.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* usage; // the usage text of the command the error is in
    } cases[] = {
        {"no command", {}, "Usage: korvane-cli [OPTIONS] SUBCOMMAND"},
        {"unknown command", {"frobnicate"}, "Usage: korvane-cli [OPTIONS] SUBCOMMAND"},
        {"missing argument", {"add", "name"}, "Usage: korvane-cli add"},
        {"id not a number", {"delete", "x1"}, "Usage: korvane-cli delete"},
        {"edit with nothing to change", {"edit", "1"}, "Usage: korvane-cli edit"},
        {"registry host that is no host", {"--registry", "h/x?y", "check"}, "Usage: korvane-cli"},
        {"registry port out of range",
         {"--registry", "localhost:70000", "check"},
         "Usage: korvane-cli"},
    };
    // cliDb supplies the database option, so each case fails on its own fault rather than on a
    // missing database.
    for (const auto& c : cases) {
        const Ran run = cliDb(c.args);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_TRUE(run.err.starts_with("korvane-cli: ")) << c.what << ": " << run.err;
        // The usage text belongs to the subcommand at fault, such as "Usage: korvane-cli add" for
        // a missing argument; a bad global option such as --registry gives the top-level usage.
        EXPECT_NE(run.err.find(c.usage), std::string::npos) << c.what << ": " << run.err;
        // Usage errors print nothing on standard output.
        EXPECT_EQ(run.out, "") << c.what;
    }
}

// A second init on an existing file exits 1 with a one-line error and leaves the file's bytes as
// they were.
TEST_F(CliSites, InitRefusesToReplace) {
    const std::string before = ReadFileText(db);
    const Ran again = cli({"init", db.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(Lines(again.err).size(), 1u) << again.err;
    EXPECT_EQ(ReadFileText(db), before);

    // A path inside a folder that does not exist also fails with status 1.
    EXPECT_EQ(cli({"init", (dir / "no" / "folder.dll").string()}).status, 1);
    EXPECT_TRUE(sites().empty());
}

TEST_F(CliSites, MissingOrBrokenDatabase) {
    // A missing database is named in the error and is not created by the attempt.
    const Ran missing = cli({"--db", (dir / "none.dll").string(), "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.dll"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "none.dll"));

    // 4096 bytes of 'x' are no database; opening it fails with status 1 and a single error line.
    WriteFile(dir / "text.dll", std::string(4096, 'x'));
    const Ran broken = cli({"--db", (dir / "text.dll").string(), "add", "a", "b"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(Lines(broken.err).size(), 1u) << broken.err;
}

// Add prints the new id on its own line; ids start at 1 in a fresh database.
TEST_F(CliSites, AddFollowsTheSaveRules) {
    const Ran first = cliDb({"add", "示例网站", "http://www.example.com/"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "1\n");
    // An argument that merely starts with "--" followed by text is taken as the address, not as an
    // option.
    EXPECT_EQ(cliDb({"add", " b ", "-- not an option"}).out, "2\n");

    struct Case {
        const char* what;
        std::string name, address, message;
    } refused[] = {
        {"empty name", "", "a.com", kNameMissing},
        {"blank name", " \t ", "a.com", kNameMissing},
        {"empty address", "a", "", kAddressMissing},
        {"blank address", "a", "   ", kAddressMissing},
        {"both empty: the name first", "", "", kNameMissing},
    };
    // The "--" lets empty and blank values pass as positional arguments.
    for (const auto& c : refused) {
        const Ran run = cliDb({"add", "--", c.name, c.address});
        EXPECT_EQ(run.status, 1) << c.what;
        // The whole of stderr is compared, so exactly one message is printed; when both are empty,
        // the name is checked first.
        EXPECT_EQ(run.err, "korvane-cli: " + c.message + "\n") << c.what;
    }

    const auto all = sites();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["sitename"], "示例网站");
    EXPECT_EQ(all[0]["sitedesc"], "http://www.example.com/");
    // New sites start in the "not yet checked" state.
    EXPECT_EQ(all[0]["state"], "尚未检测");
    // Add writes the address into sitedesc and leaves siteurl null.
    EXPECT_TRUE(all[0]["siteurl"].is_null());
    EXPECT_EQ(all[1]["sitename"], " b "); // stored as given, not trimmed
    EXPECT_EQ(all[1]["sitedesc"], "-- not an option");
}

TEST_F(CliSites, ListAsJson) {
    cliDb({"add", "a", "a.com"});
    cliDb({"add", "b", "b.com"});
    markChecked(2, "2026-12-15 00:00:00");
    const auto all = sites();
    ASSERT_EQ(all.size(), 2u);
    // The thirteen columns of the siteinfo table, expected as the keys of each JSON object.
    const std::vector<std::string> names{
        "id",         "sitename",    "siteurl",    "sitedesc",    "state",  "checkdate", "sponsor",
        "licence_no", "sitename_ba", "siteurl_ba", "is_register", "siteIP", "siteAddr"};
    std::vector<std::string> keys;
    for (auto it = all[1].begin(); it != all[1].end(); ++it)
        keys.push_back(it.key());
    // Both lists are sorted so that the set of keys is compared here; their order is checked from
    // the raw output below.
    std::sort(keys.begin(), keys.end());
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    EXPECT_TRUE(all[0]["id"].is_number_integer());
    EXPECT_EQ(all[1]["id"], 2);
    EXPECT_EQ(all[1]["checkdate"], "2026-12-15 00:00:00"); // stored form, even at midnight
    EXPECT_EQ(all[1]["sponsor"], "  示例主办单位\r\n");
    EXPECT_TRUE(all[0]["checkdate"].is_null());
    // The keys stand in table order.
    const Ran raw = cliDb({"list", "--json"});
    // The first object begins with id, sitename and siteurl, in that order, and a null siteurl is
    // printed as JSON null.
    EXPECT_TRUE(Lines(raw.out)[0].starts_with("{\"id\":1,\"sitename\":\"a\",\"siteurl\":null,"))
        << raw.out;
}

TEST_F(CliSites, ListAsTable) {
    // The address has two leading blanks, which the table drops in the line checked below.
    cliDb({"add", "示例网站", "  http://www.example.com/"});
    cliDb({"add", "b", "b.com"});
    markChecked(1, "2026-12-15 04:42:06");
    markChecked(2, "2026-12-15 00:00:00");

    // Into a pipe: tab-separated, the shown texts of the grid.
    const auto piped = Lines(cliDb({"list"}).out);
    ASSERT_EQ(piped.size(), 3u);
    EXPECT_EQ(piped[0], "序号\t网站名称\t网站地址URL\t主办单位\t备案/"
                        "许可证号\t是否备案\tIP地址\tIP所在位置\t上次检查日期");
    // In the shown text the address loses its leading blanks and the sponsor its padding and CRLF;
    // the empty licence, IP and location give empty fields between tabs.
    EXPECT_EQ(
        piped[1],
        "1\t示例网站\thttp://www.example.com/\t示例主办单位\t\t已备案\t\t\t2026-12-15 04:42:06");
    // Checked at exactly midnight, the date is shown without a time.
    EXPECT_EQ(piped[2], "2\tb\tb.com\t示例主办单位\t\t已备案\t\t\t2026-12-15");

    // On a terminal: columns aligned by their width on the screen (a Chinese character is two).
    const Ran tty =
        runProgram({"/usr/bin/script", "-qec",
                    "'" + m_program.string() + "' --db '" + db.string() + "' list", "/dev/null"});
    // script -qec runs the command under a pseudo-terminal, so the program takes its terminal
    // path; the terminal's output is read back from the run, and /dev/null receives script's own
    // log.
    ASSERT_EQ(tty.status, 0) << tty.err;
    std::vector<std::string> lines;
    for (auto line : Lines(tty.out)) {
        // The pseudo-terminal ends lines with CRLF, so the CR is dropped before comparing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u) << tty.out;
    // "序号" is four columns wide, "1" one: both columns of names start at the same place.
    EXPECT_TRUE(lines[0].starts_with("序号  网站名称  ")) << lines[0];
    // The gap between columns is two blanks: "序号" is 4 columns wide, so "1" is followed by 5
    // blanks (1 + 5 = 4 + 2).
    EXPECT_TRUE(lines[1].starts_with("1     示例网站  http://www.example.com/  示例主办单位"))
        << lines[1];
    // "b" is padded to the 8-column width of "网站名称" plus the 2-column gap: 1 + 9 = 10.
    EXPECT_TRUE(lines[2].starts_with("2     b         b.com")) << lines[2];
    // "已备案" is 6 wide under an 8-wide header: 2 + 2 blanks; the empty IP column (header 6 wide)
    // and location column (header 10 wide) add 8 and 12, giving 4 + 8 + 12 blanks before the date.
    EXPECT_TRUE(lines[2].ends_with("已备案                        2026-12-15")) << lines[2];
}

TEST_F(CliSites, EditAndDelete) {
    cliDb({"add", "a", "a.com"});
    cliDb({"add", "b", "b.com"});
    markChecked(2, "2026-12-15 04:42:06");

    // Only the address changes; the name is left as it was.
    EXPECT_EQ(cliDb({"edit", "2", "--address", "http://b.example/"}).status, 0);
    EXPECT_EQ(cliDb({"edit", "1", "--name", "甲", "--address", "甲.com"}).status, 0);
    // A name that is only blanks is refused with the same message as in add.
    const Ran blank = cliDb({"edit", "1", "--name", "  "});
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, "korvane-cli: " + kNameMissing + "\n");
    const Ran unknown = cliDb({"edit", "9", "--name", "x"});
    EXPECT_EQ(unknown.status, 1);
    // Editing an id that does not exist fails, and the error names the id.
    EXPECT_NE(unknown.err.find("9"), std::string::npos);

    auto all = sites();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["sitename"], "甲");
    EXPECT_EQ(all[0]["sitedesc"], "甲.com");
    EXPECT_EQ(all[1]["sitedesc"], "http://b.example/");
    // An edit keeps the state and the filing results.
    EXPECT_EQ(all[1]["state"], "已经检查");
    EXPECT_EQ(all[1]["is_register"], "已备案");
    EXPECT_EQ(all[1]["checkdate"], "2026-12-15 04:42:06");

    EXPECT_EQ(cliDb({"delete", "1"}).status, 0);
    // The same id cannot be deleted twice: the second delete finds nothing and exits 1.
    EXPECT_EQ(cliDb({"delete", "1"}).status, 1);
    all = sites();
    ASSERT_EQ(all.size(), 1u);
    // Deleting a site does not renumber the ones after it.
    EXPECT_EQ(all[0]["id"], 2);
}

TEST_F(CliSites, EditGivesAStatelessSiteItsState) {
    cliDb({"add", "a", "a.com"});
    {
        SiteDatabase database;
        database.open(db);
        // Clears the state of every row, which neither add nor edit would do.
        ScratchQuery(database).execute("update siteinfo set state = null");
    }
    EXPECT_EQ(cliDb({"edit", "1", "--name", "a2"}).status, 0);
    // An edit fills a null state with the "not yet checked" state, while an existing state is
    // kept, as the test above shows.
    EXPECT_EQ(sites()[0]["state"], "尚未检测");
}

TEST_F(CliSites, Import) {
    // The file is GBK text with CRLF and LF line ends mixed, an empty line, leading blanks and no
    // final newline; every line, the empty one included, becomes a site.
    WriteFile(dir / "list.txt", Utf8ToGbk("示例网站\r\n\r\n  b.com\nc.com"));
    const Ran run = cliDb({"import", "list.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "4\n");
    const auto all = sites();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["sitename"], "示例网站");
    // Import writes the line into siteurl as well as into the name, unlike add, which leaves
    // siteurl null.
    EXPECT_EQ(all[0]["siteurl"], "示例网站");
    EXPECT_EQ(all[1]["sitedesc"], "");
    // Leading blanks of an imported line are stored as they are.
    EXPECT_EQ(all[2]["sitedesc"], "  b.com");
    EXPECT_EQ(all[3]["state"], "尚未检测");

    // A file that does not exist is named in the error, and nothing is added.
    const Ran missing = cliDb({"import", "nothing.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.txt"), std::string::npos) << missing.err;
    EXPECT_EQ(sites().size(), 4u);
}

TEST_F(CliSites, ImportTablesAndDuplicates) {
    cliDb({"add", "已有", "A.example"});
    // A header row and ';' as separator. "丙" has no address, "B.EXAMPLE" repeats "b.example" in
    // another case, and "a.example" repeats the stored "A.example".
    WriteFile(dir / "list.csv",
              "网站名称;网址;备注\n甲;a.example;x\n乙;b.example\n丙;\n丁;B.EXAMPLE\n");

    // Without --skip-existing every row is added, and the duplicates are counted.
    const Ran all = cliDb({"import", "list.csv"});
    EXPECT_EQ(all.status, 0) << all.err;
    // Three rows have an address; all three are added, since duplicates are only counted here.
    EXPECT_EQ(all.out, "3\n");
    EXPECT_NE(all.err.find("1 row without an address skipped"), std::string::npos) << all.err;
    // Duplicates are compared ignoring case: a.example matches A.example and B.EXAMPLE matches
    // b.example, so 2.
    EXPECT_NE(all.err.find("2 rows were duplicates"), std::string::npos) << all.err;
    ASSERT_EQ(sites().size(), 4u);
    EXPECT_EQ(sites()[1]["sitename"], "甲");
    EXPECT_EQ(sites()[1]["sitedesc"], "a.example");
    EXPECT_EQ(sites()[3]["sitedesc"], "B.EXAMPLE");

    // With it, nothing of the file is new any more.
    const Ran skipped = cliDb({"import", "--skip-existing", "list.csv"});
    // Now a.example, b.example and B.EXAMPLE all match stored addresses, so 0 are added and 3 are
    // reported as skipped.
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "0\n");
    EXPECT_NE(skipped.err.find("3 rows were duplicates"), std::string::npos) << skipped.err;
    EXPECT_NE(skipped.err.find("(skipped)"), std::string::npos) << skipped.err;
    EXPECT_EQ(sites().size(), 4u);

    // A file that is not what its name says: named, nothing added.
    WriteFile(dir / "list.xlsx", "c.example\n");
    // A ".xlsx" name holding plain text is refused with status 1, and the file is named.
    const Ran bad = cliDb({"import", "list.xlsx"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("list.xlsx"), std::string::npos) << bad.err;
    EXPECT_EQ(sites().size(), 4u);
}

TEST_F(CliSites, ImportStoppedAtARefusedLine) {
    {
        SiteDatabase database;
        database.open(db);
        // A trigger makes the table abort any insert whose name is 'bad'; import stores each line
        // as the name.
        ScratchQuery(database).execute(
            "create trigger refuse before insert on siteinfo when new.sitename = 'bad' "
            "begin select raise(abort, 'refused by the table'); end");
    }
    WriteFile(dir / "list.txt", "a.com\nb.com\nbad\nd.com\n");
    const Ran run = cliDb({"import", "list.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("refused by the table"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("line 3"), std::string::npos) << run.err;
    const auto all = sites();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["sitename"], "b.com");
}

TEST_F(CliSites, Export) {
    cliDb({"add", "示例网站", "a.com"});
    const Ran run = cliDb({"export", "out.xls"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Export prints nothing on success.
    EXPECT_EQ(run.out, "");
    const std::string bytes = ReadFileText(dir / "out.xls");
    // BOF first, EOF last, the name in GBK in between.
    EXPECT_TRUE(bytes.starts_with(std::string("\x09\x08\x08\x00\x00\x00\x10\x00", 8)));
    EXPECT_TRUE(bytes.ends_with(std::string("\x0A\x00\x00\x00", 4)));
    EXPECT_NE(bytes.find(Utf8ToGbk("示例网站")), std::string::npos);
    EXPECT_NE(bytes.find(Utf8ToGbk("上次检查日期")), std::string::npos);

    const Ran nowhere = cliDb({"export", (dir / "no" / "out.xls").string()});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(Lines(nowhere.err).size(), 1u);
    // A missing folder gives one line containing the message that the folder does not exist.
    EXPECT_NE(nowhere.err.find("文件夹不存在"), std::string::npos) << nowhere.err;

    // .xlsx by the extension, in any case.
    const Ran xlsx = cliDb({"export", "out.XLSX"});
    EXPECT_EQ(xlsx.status, 0) << xlsx.err;
    const auto sheet = ReadXlsx(dir / "out.XLSX");
    // Row 0 holds the titles, so the first site is on row 1; column 1 is the name.
    ASSERT_NE(sheet.cell(1, 1), nullptr);
    EXPECT_EQ(sheet.cell(1, 1)->text, "示例网站");
    // Row 0, column 8 holds the last of the nine titles.
    EXPECT_EQ(sheet.cell(0, 8)->text, "上次检查日期");

    // Any other name is a wrong command line that names both; nothing is written.
    for (const char* name : {"out.csv", "out", "out.xls.bak"}) {
        // An extension other than .xls or .xlsx is a usage error, status 2.
        const Ran other = cliDb({"export", name});
        EXPECT_EQ(other.status, 2) << name;
        EXPECT_NE(other.err.find(".xlsx"), std::string::npos) << other.err;
        // ".xls " with its trailing blank cannot match inside ".xlsx", so this finds the .xls part
        // of the message on its own.
        EXPECT_NE(other.err.find(".xls "), std::string::npos) << other.err;
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
}

// 65536 sites are one more than the 65535 data rows a sheet holds under its title row.
TEST_F(CliSites, ExportRefusesMoreThanASheetHolds) {
    std::string lines;
    for (int i = 0; i < 65536; ++i)
        lines += "s" + std::to_string(i) + ".com\n";
    WriteFile(dir / "big.txt", lines);
    ASSERT_EQ(cliDb({"import", "big.txt"}).out, "65536\n");
    WriteFile(dir / "old.xls", "old");
    const Ran run = cliDb({"export", "old.xls"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("65536"), std::string::npos) << run.err;
    // A refused export leaves an existing file untouched.
    EXPECT_EQ(ReadFileText(dir / "old.xls"), "old");

    EXPECT_EQ(cliDb({"delete", "1"}).status, 0);
    EXPECT_EQ(cliDb({"export", "old.xls"}).status, 0);
    // With 65535 sites the export works; every row writes at least a 14-byte RK record, so the
    // file is larger than 10 bytes a row.
    EXPECT_GT(ReadFileText(dir / "old.xls").size(), 65535u * 10);
}

TEST_F(CliSites, OutputThatCannotBeWritten) {
    cliDb({"add", "a", "a.com"});
    // Standard output goes to /dev/full, where every write fails; list must report it and exit 1
    // instead of claiming success.
    const Ran run = cli({"--db", db.string(), "list"}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
}

} // namespace
