// The connection: the three outcomes of the open sequence on real files, the table check of the
// list's open, locks held by another connection, the maker.

#include "StoreFixture.h"
#include "text/Error.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

// An empty SQLite file (a zero-length file is one) with a siteinfo made by the given statement.
void MakeDatabaseWithTable(const std::filesystem::path& file, const std::string& createTable) {
    // WriteFile with no content leaves a zero-length file that db.open accepts. The create
    // statement then runs through ScratchQuery rather than the list, so any table shape, even a
    // broken one, can be put in place.
    WriteFile(file, "");
    SiteDatabase db;
    db.open(file);
    ScratchQuery(db).execute(createTable);
}

// Returns "not opened" when the open sequence fails, the thrown message when the list's open fails
// (checking the list stayed closed), and an empty string when the list opens. Callers search the
// result for an expected part, so an empty string never matches one.
std::string RefreshError(const std::filesystem::path& dir) {
    SiteDatabase db;
    if (OpenSiteDatabase(db, dir).outcome != OpenOutcome::Opened)
        return "not opened";
    SiteDataset list(db);
    try {
        list.RefreshSiteList();
    } catch (const Error& error) {
        EXPECT_FALSE(list.isOpen());
        return error.what();
    }
    return "";
}

} // namespace

// Besides the outcome and message, the existence check guards against the open sequence creating
// an empty file as a side effect.
TEST(OpenSiteDatabase, MissingFileIsMissingAndNothingIsCreated) {
    TempDir dir;
    SiteDatabase db;
    const OpenResult result = OpenSiteDatabase(db, dir.path());
    EXPECT_EQ(result.outcome, OpenOutcome::Missing);
    EXPECT_EQ(result.message,
              "程序当前目录下没有动态链接库文件（SiteDB.dll)，请到官方网站重新下载！");
    EXPECT_FALSE(db.isConnected());
    EXPECT_FALSE(std::filesystem::exists(dir / "SiteDB.dll"));

    // The list cannot open without a file, and still creates none.
    SiteDataset list(db);
    // Neither the refresh nor the append may quietly create the file to connect. Each throws
    // Error, and the existence check after them shows no file appeared.
    EXPECT_THROW(list.RefreshSiteList(), Error);
    EXPECT_FALSE(list.isOpen());
    EXPECT_THROW(list.append(), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "SiteDB.dll"));
}

TEST(OpenSiteDatabase, FileThatIsNoDatabaseFailsAtOpen) {
    // Three kinds of non-database: plain text, SQLite's 16-byte header string followed by 0xFF
    // bytes, and one 4096-byte run of zero bytes that does not start with that header.
    const std::string notDatabases[] = {
        "this is a text file, not a database\n",
        std::string("SQLite format 3\0", 16) + std::string(200, '\xFF'), // damaged header
        std::string(4096, '\0'),
    };
    for (const auto& bytes : notDatabases) {
        TempDir dir;
        WriteFile(dir / "SiteDB.dll", bytes);
        SiteDatabase db;
        const OpenResult result = OpenSiteDatabase(db, dir.path());
        // The streamed prefix shows which of the three inputs broke the expectation.
        EXPECT_EQ(result.outcome, OpenOutcome::OpenFailed) << bytes.substr(0, 20);
        EXPECT_EQ(result.message, "程序出现异常，请到关闭程序重新打开！");
        EXPECT_FALSE(db.isConnected());

        // The list's open tries the connection once more and reports SQLite's error.
        SiteDataset list(db);
        // Reaching ADD_FAILURE means RefreshSiteList returned normally. A throw must carry a
        // non-empty message.
        try {
            list.RefreshSiteList();
            ADD_FAILURE() << "opened a list on a file that is no database";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
        EXPECT_FALSE(list.isOpen());
        // The file was not touched.
        std::ifstream in(dir / "SiteDB.dll", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    }
}

TEST(OpenSiteDatabase, DamagedPagesGiveAnErrorNotACrash) {
    TempDir dir;
    const auto file = dir / "SiteDB.dll";
    CreateSiteDatabaseFile(file);
    {
        SiteDatabase db;
        db.open(file);
        SiteDataset list(db);
        list.RefreshSiteList();
        WriteGroup group(db);
        // 500 rows of 300-byte descriptions, about 150000 bytes, spread the table over many pages
        // past the first two. That way the damage below lands on stored rows.
        for (int i = 0; i < 500; ++i) {
            list.append();
            list.setFieldText("sitedesc", std::string(300, 'a' + i % 26));
            list.post();
        }
    }
    // Garbage over the pages after the first two (the header and the schema stay whole).
    {
        std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 8192 skips the first two pages when pages are 4096 bytes. The 65536 bytes of 0xA5
        // then cover the next sixteen pages.
        damage.seekp(8192);
        const std::string garbage(65536, '\xA5');
        damage.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    SiteDatabase db;
    const OpenOutcome outcome = OpenSiteDatabase(db, dir.path()).outcome;
    // The open sequence may not read the damaged pages, so either outcome passes. If it opened,
    // reading the rows must throw Error and leave the list closed.
    if (outcome == OpenOutcome::Opened) {
        SiteDataset list(db);
        EXPECT_THROW(list.RefreshSiteList(), Error);
        EXPECT_FALSE(list.isOpen());
    } else {
        EXPECT_EQ(outcome, OpenOutcome::OpenFailed);
    }
}

// Each expected string is only a part of the error message. For two missing columns the message
// joins their names with "、".
TEST(OpenSiteDatabase, WrongTableShapeOpensButTheListNamesWhatIsMissing) {
    struct Case {
        const char* what;
        std::string createTable; // empty: no siteinfo at all
        std::string expected;    // a part of the message
    } cases[] = {
        {"no table", "create table other (x)", "siteinfo"},
        {"two columns missing",
         "create table siteinfo (id integer primary key, sitename text, siteurl text, sitedesc "
         "text, state text, checkdate text, sponsor text, licence_no text, sitename_ba text, "
         "siteurl_ba text, is_register text)",
         "siteIP、siteAddr"},
        {"id not an integer key",
         "create table siteinfo (id text, sitename text, siteurl text, sitedesc text, state text, "
         "checkdate text, sponsor text, licence_no text, sitename_ba text, siteurl_ba text, "
         "is_register text, siteIP text, siteAddr text)",
         "id"},
        {"a text column declared as a number",
         "create table siteinfo (id integer primary key, sitename text, siteurl text, sitedesc "
         "text, state text, checkdate text, sponsor text, licence_no real, sitename_ba text, "
         "siteurl_ba text, is_register text, siteIP text, siteAddr text)",
         "licence_no"},
    };
    // A fresh directory per case keeps one table shape from affecting the next.
    for (const auto& c : cases) {
        TempDir dir;
        MakeDatabaseWithTable(dir / "SiteDB.dll", c.createTable);
        const std::string error = RefreshError(dir.path());
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
}

// Names in mixed case, columns in reverse order and an extra column test binding by name. The id 7
// and the two inserted texts must land in their fields, and siteIP, never inserted, must read as
// null.
TEST(OpenSiteDatabase, ColumnsAreBoundByNameInAnyCaseAndOrder) {
    TempDir dir;
    MakeDatabaseWithTable(dir / "SiteDB.dll",
                          "create table SiteInfo (SITEADDR text, extra integer, siteip text, "
                          "IS_REGISTER text, siteurl_ba text, sitename_ba text, licence_no text, "
                          "sponsor text, checkdate text, state text, sitedesc text, siteurl text, "
                          "SiteName text, ID integer primary key)");
    {
        SiteDatabase db;
        db.open(dir / "SiteDB.dll");
        ScratchQuery(db).execute(
            "insert into siteinfo (id, sitename, siteaddr, extra) values (7, ?, ?, 1)",
            {"名称", "中国(无)"});
    }
    SiteDatabase db;
    ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
    SiteDataset list(db);
    list.RefreshSiteList();
    ASSERT_EQ(list.recordCount(), 1);
    EXPECT_EQ(list.fieldText("id"), "7");
    EXPECT_EQ(list.fieldText("sitename"), "名称");
    EXPECT_EQ(list.fieldText("siteAddr"), "中国(无)");
    EXPECT_TRUE(list.isNull("siteIP"));
}

// After OpenFailed the connection is down. Replacing the file and refreshing the list connects
// again without another OpenSiteDatabase call.
TEST(SiteDatabase, ListReopensTheConnectionWhenTheFileHasBeenMended) {
    TempDir dir;
    WriteFile(dir / "SiteDB.dll", "not a database");
    SiteDatabase db;
    ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::OpenFailed);
    std::filesystem::remove(dir / "SiteDB.dll");
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    EXPECT_TRUE(db.isConnected());
    EXPECT_TRUE(list.isOpen());
    EXPECT_TRUE(list.isEmpty());
}

// Another program holds the write lock for a moment: a post waits for it instead of failing.
TEST_F(StoreTest, PostWaitsForALockHeldBriefly) {
    // The promise holds the main thread until the other connection's insert sits inside an open
    // WriteGroup, so addSite meets a held write lock.
    std::promise<void> locked;
    std::thread other([&, file = dbFile()] {
        SiteDatabase otherDb;
        otherDb.open(file);
        WriteGroup group(otherDb);
        ScratchQuery(otherDb).execute("insert into siteinfo (sitename) values ('other')");
        locked.set_value();
        // The lock is held for 300 ms, and the wait is required to be at least 100 ms, leaving a
        // margin. Both names end up in the file, "other" first because its commit came first.
        std::this_thread::sleep_for(300ms);
        group.commit();
    });
    locked.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    addSite("mine");
    const auto waited = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_GE(waited, 100ms);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"other", "mine"}));
}

// A lock held past the timeout: a clear error, the record stays pending, nothing is lost, and a
// later post stores it.
TEST(SiteDatabase, LockHeldPastTheTimeoutFailsClearly) {
    TempDir dir;
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    // The WriteGroup below keeps the lock until its scope ends. With a 100 ms timeout, the post
    // inside that scope can only fail, and its message must mention "locked".
    db.setBusyTimeout(100);
    ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
    SiteDataset list(db);
    list.RefreshSiteList();

    SiteDatabase otherDb;
    otherDb.open(dir / "SiteDB.dll");
    {
        WriteGroup group(otherDb);
        list.append();
        list.setFieldText("sitename", "waiting");
        try {
            list.post();
            ADD_FAILURE() << "post went through a lock";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
        }
        // The failed post leaves the record in Inserting with its text, so nothing entered is lost
        // and the same post can be repeated.
        EXPECT_EQ(list.state(), DatasetState::Inserting);
        EXPECT_EQ(list.fieldText("sitename"), "waiting");
    }
    // Once otherDb's group has left its scope the lock is gone. The same post then stores the
    // record as id 1, the first row of the new file.
    list.post();
    EXPECT_EQ(list.state(), DatasetState::Browsing);
    EXPECT_EQ(list.fieldText("id"), "1");
}

TEST(OpenSiteDatabase, FileLockedExclusivelyIsOpenFailed) {
    TempDir dir;
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase otherDb;
    otherDb.open(dir / "SiteDB.dll");
    // An exclusive transaction with a pending write keeps other connections from reading the file,
    // so the open sequence fails after its 100 ms timeout.
    ScratchQuery(otherDb).execute("begin exclusive");
    ScratchQuery(otherDb).execute("insert into siteinfo (sitename) values ('x')");

    SiteDatabase db;
    db.setBusyTimeout(100);
    EXPECT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::OpenFailed);
    // After the commit, the same SiteDatabase opens the file, so an earlier OpenFailed does not
    // block a later attempt.
    ScratchQuery(otherDb).execute("commit");
    EXPECT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
}

TEST(MakeSiteDb, MakesAnEmptyDatabaseAndNeverReplacesAFile) {
    TempDir dir;
    // The tool is found through ARDENTIA_BIN_DIR. The test fails rather than skips when the
    // variable is unset.
    const char* binDir = std::getenv("ARDENTIA_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const std::string tool = (std::filesystem::path(binDir) / "make-sitedb").string();
    const auto file = dir / "SiteDB.dll";

    // The path is single-quoted for the shell. std::system returns 0 only when the tool exits
    // successfully.
    ASSERT_EQ(std::system((tool + " '" + file.string() + "'").c_str()), 0);
    SiteDatabase db;
    ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
    SiteDataset list(db);
    list.RefreshSiteList();
    EXPECT_TRUE(list.isEmpty());
    list.append();
    list.setFieldText("sitename", "kept");
    list.post();

    // A second run refuses and leaves the record in place.
    EXPECT_NE(std::system((tool + " '" + file.string() + "' 2>/dev/null").c_str()), 0);
    // The refresh after the refused second run shows the file still holds the one kept record.
    list.RefreshSiteList();
    ASSERT_EQ(list.recordCount(), 1);
    EXPECT_EQ(list.fieldText("sitename"), "kept");

    // So does the library call, for a file of any kind.
    WriteFile(dir / "other", "x");
    // The library call refuses an existing non-database file and a path whose folder does not
    // exist, and it does not create that folder.
    EXPECT_THROW(CreateSiteDatabaseFile(dir / "other"), Error);
    EXPECT_THROW(CreateSiteDatabaseFile(dir / "missing-folder" / "SiteDB.dll"), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(MakeSiteDb, BuildPutsAnEmptyDatabaseBesideTheBinaries) {
    const char* binDir = std::getenv("ARDENTIA_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    SiteDatabase db;
    db.setBusyTimeout(100);
    // An Opened outcome in the binaries directory shows the build left a database file there that
    // passes the open sequence.
    EXPECT_EQ(OpenSiteDatabase(db, binDir).outcome, OpenOutcome::Opened);
}
