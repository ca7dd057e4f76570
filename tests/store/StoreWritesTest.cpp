// What reaches the file: write groups, the scratch statement, column limits, texts of every kind.

#include "StoreFixture.h"
#include "store/CheckDate.h"
#include "text/Error.h"
#include "text/Gbk.h"

using namespace ardentia;
using namespace ardentia::test;

namespace {

using Names = std::vector<std::string>;

class WritesTest : public StoreTest {
protected:
    // Makes the database itself refuse a record named "refused", as a damaged or stricter table
    // would.
    void refuseByTrigger() {
        // RAISE(ABORT) makes SQLite fail the insert of that one row. This gives a failure that
        // comes from the database rather than from a column limit.
        AdoTemp.execute("create trigger refuse before insert on siteinfo when new.sitename = "
                        "'refused' begin select raise(abort, 'record refused'); end");
    }
};

} // namespace

// commit() is never reached, yet the first two records reach the file. The group ends without
// commit and keeps what it stored, as in the next test. The failed third post does not undo the
// earlier posts of its group.
TEST_F(WritesTest, GroupWhoseThirdPostFailsKeepsTheFirstTwo) {
    refuseByTrigger();
    const char* refusals[] = {"refused", "too long"};
    for (const std::string how : refusals) {
        SCOPED_TRACE(how);
        AdoTemp.execute("delete from siteinfo");
        list.RefreshSiteList();
        try {
            WriteGroup group(db);
            addSite("one");
            addSite("two");
            // 256 characters is more than sitename takes, so this is the second kind of refusal
            // next to the trigger.
            addSite(how == "refused" ? "refused" : std::string(256, 'x'));
            group.commit();
            ADD_FAILURE() << "the third post went through";
        } catch (const Error&) {
        }
        EXPECT_EQ(namesInFile(), (Names{"one", "two"}));
        // The refused record stays pending in the list, after the two stored ones.
        EXPECT_EQ(list.state(), DatasetState::Inserting);
        EXPECT_EQ(list.recordCount(), 3);
        // Cancel drops only the refused pending record, leaving the two stored ones.
        list.cancel();
        EXPECT_EQ(list.recordCount(), 2);
    }
}

// Only the outermost group ends the transaction. After the inner one ends, db is still in a group,
// and another connection reads the file without "one" and "two" until the outer one ends.
TEST_F(WritesTest, GroupReachesTheFileOnlyWhenItEnds) {
    {
        WriteGroup outer(db);
        addSite("one");
        {
            WriteGroup inner(db); // nested: no commit of its own
            addSite("two");
        }
        EXPECT_TRUE(db.inGroup());
        EXPECT_EQ(namesInFile(), Names{}); // another reader sees the file as it was
    }
    EXPECT_FALSE(db.inGroup());
    EXPECT_EQ(namesInFile(), (Names{"one", "two"}));
}

// When the transaction is rolled back under the group, the list reloads from the file and drops
// the two rows that are gone. Later posts go to the file at once, and the group's end does not
// throw.
TEST_F(WritesTest, GroupRolledBackUnderneathReloadsTheList) {
    addSite("kept");
    {
        WriteGroup group(db);
        addSite("lost one");
        addSite("lost two");
        // SQLite ends the transaction on its own after some failures (I/O, a full disk); a
        // ROLLBACK through the scratch statement does the same.
        AdoTemp.execute("rollback");
        EXPECT_EQ(list.recordCount(), 1);
        EXPECT_EQ(list.fieldText("sitename"), "kept");
        // Writes after it go to the file at once.
        addSite("after");
    }
    EXPECT_EQ(namesInFile(), (Names{"kept", "after"}));
    list.RefreshSiteList();
    EXPECT_EQ(list.recordCount(), 2);
}

// For every Text column, exactly maxChars three-byte characters are stored, while one character
// more is refused by post with the column's name in the message, leaving the record pending.
// Example: with maxChars 2, the six-byte "中中" fits but the seven-byte "中中a" fails.
TEST_F(WritesTest, TextColumnsRefuseLongerValuesInCharacters) {
    for (const auto& column : kSiteColumns) {
        if (column.kind != ColumnKind::Text)
            continue;
        SCOPED_TRACE(std::string(column.name));
        const int n = column.maxChars;
        std::string fits;
        for (int i = 0; i < n; ++i)
            fits += "中"; // three bytes each: the limit counts characters
        list.append();
        list.setFieldText(column.name, fits);
        list.post();
        EXPECT_EQ(list.fieldText(column.name), fits);

        list.append();
        list.setFieldText(column.name, fits + "a");
        try {
            list.post();
            ADD_FAILURE() << "stored " << n + 1 << " characters";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(column.name), std::string::npos);
        }
        EXPECT_EQ(list.state(), DatasetState::Inserting);
        list.cancel();

        // The table itself refuses it too, whoever writes.
        const std::string sql = "update siteinfo set " + std::string(column.name) + " = ?";
        // Without a where clause these updates target every row, so the table's own character
        // limit refuses them whatever they would touch.
        EXPECT_THROW(AdoTemp.execute(sql, {fits + "a"}), Error);
        EXPECT_THROW(AdoTemp.execute(sql, {std::string(n + 1, 'a')}), Error);
    }
    // Long texts have no limit.
    list.append();
    list.setFieldText("sitedesc", std::string(5'000'000, 'x'));
    list.setFieldText("siteAddr", std::string(100'000, '\xE4') + "");
    list.post();
    list.RefreshSiteList();
    // After a refresh the cursor is on row 0, so it has to move to the last row to reach the new
    // record.
    list.moveTo(list.recordCount() - 1);
    EXPECT_EQ(list.fieldText("sitedesc").size(), 5'000'000u);
}

// Both IsCheckDateText and the store accept only "YYYY-MM-DD HH:MM:SS" with a real calendar date:
// 2024-02-29 is accepted and 2023-02-29 refused. Hour 24, slashes, a one-digit month, a leading
// blank and a trailing NUL in a text of the right length are all refused. Each value also goes
// through the scratch statement, where a good one changes exactly one row.
TEST_F(WritesTest, CheckDateTakesOnlyARealDateInItsForm) {
    const std::string now = CheckDateText(std::chrono::system_clock::now());
    const std::string good[] = {now, "2024-02-29 23:59:59", "2000-01-01 00:00:00",
                                "1999-12-31 12:00:00"};
    const std::string bad[] = {
        "2023-02-29 00:00:00",  "2024-02-30 00:00:00", "2024-01-01 24:00:00",
        "2024-01-01",           "2024/01/01 00:00:00", "2024-1-01 00:00:00",
        " 2024-01-01 00:00:00", "yesterday",           std::string("2024-01-01 00:00:0\0", 19)};
    addSite("a");
    for (const auto& text : good) {
        EXPECT_TRUE(IsCheckDateText(text)) << text;
        list.edit();
        list.setFieldText("checkdate", text);
        EXPECT_NO_THROW(list.post()) << text;
        EXPECT_EQ(AdoTemp.execute("update siteinfo set checkdate = ?", {text}), 1) << text;
    }
    for (const auto& text : bad) {
        EXPECT_FALSE(IsCheckDateText(text)) << text;
        list.edit();
        list.setFieldText("checkdate", text);
        EXPECT_THROW(list.post(), Error) << text;
        // Ends the failed edit so the next value starts from Browsing.
        list.cancel();
        EXPECT_THROW(AdoTemp.execute("update siteinfo set checkdate = ?", {text}), Error) << text;
    }
}

TEST_F(WritesTest, ChineseTextSurvivesTheRoundTripThroughTheFile) {
    // As an import and a result update see them: GBK bytes.
    const std::string gbkName = Utf8ToGbk("北京市某某科技有限公司「网站」");
    const std::string gbkStatus = Utf8ToGbk("已备案");
    // Pins the conversion to a fixed byte sequence, so a change in Utf8ToGbk fails here instead of
    // in the round trip below.
    ASSERT_EQ(gbkStatus, "\xD2\xD1\xB1\xB8\xB0\xB8");
    list.append();
    list.setFieldText("sitename", GbkToUtf8(gbkName));
    list.post();
    EXPECT_EQ(AdoTemp.execute("update siteinfo set is_register = ?, siteAddr = ? where id = ?",
                              {GbkToUtf8(gbkStatus), GbkToUtf8(Utf8ToGbk("中国(电信)")), 1}),
              1);

    SiteDatabase other;
    other.open(dbFile());
    SiteDataset fresh(other);
    fresh.RefreshSiteList();
    EXPECT_EQ(Utf8ToGbk(fresh.fieldText("sitename")), gbkName);
    EXPECT_EQ(Utf8ToGbk(fresh.fieldText("is_register")), gbkStatus);
    EXPECT_EQ(fresh.fieldText("siteAddr"), "中国(电信)");
    // Compared exactly: a blank makes another status.
    EXPECT_NE(fresh.fieldText("is_register"), " 已备案");
}

// Each value reaches the file by three routes: sitename and sitedesc through post, and sponsor
// through a bound parameter of the scratch statement. A fresh connection then reads them back in
// id order, compared byte for byte, including embedded NULs and quotes. The empty text stays
// non-NULL in sitedesc.
TEST_F(WritesTest, AwkwardValuesAreStoredAsGiven) {
    const std::string values[] = {
        "",
        std::string("a\0b\0", 4),
        "x'); drop table siteinfo; --",
        "\xFF\xFE invalid UTF-8 \xC3",
        std::string(1, '\0'),
        "'",
    };
    for (const auto& value : values) {
        list.append();
        list.setFieldText("sitedesc", value);
        list.setFieldText("sitename", value);
        list.post();
        EXPECT_EQ(AdoTemp.execute("update siteinfo set sponsor = ? where id = ?",
                                  {value, list.idAt(list.currentRow())}),
                  1);
    }
    SiteDatabase other;
    other.open(dbFile());
    SiteDataset fresh(other);
    fresh.RefreshSiteList();
    ASSERT_EQ(fresh.recordCount(), static_cast<int>(std::size(values)));
    for (const auto& value : values) {
        EXPECT_EQ(fresh.fieldText("sitedesc"), value);
        EXPECT_EQ(fresh.fieldText("sitename"), value);
        EXPECT_EQ(fresh.fieldText("sponsor"), value);
        EXPECT_FALSE(fresh.isNull("sitedesc"));
        fresh.next();
    }
}

// execute returns the number of rows changed: 1, 0 for a missing id, and 0 for a select. A
// trailing semicolon with blanks is accepted, and nullptr binds NULL. A second statement, even
// after an embedded NUL, an unknown column, an empty or blank text, and too few or too many values
// all throw. namesInFile then shows that none of the refused statements ran.
TEST_F(WritesTest, ScratchStatementBindsValuesAndRunsOneStatementOnly) {
    addSite("a");
    EXPECT_EQ(AdoTemp.execute("update siteinfo set state = '已经检查', checkdate = ?, "
                              "is_register = '未备案', siteIP = ?, siteAddr = ? where id = ?",
                              {CheckDateText(std::chrono::system_clock::now()), "", "", 1}),
              1);
    EXPECT_EQ(AdoTemp.execute("update siteinfo set state = ? where id = ?", {"x", 99}), 0);
    EXPECT_EQ(AdoTemp.execute("select * from siteinfo"), 0);
    EXPECT_EQ(AdoTemp.execute("update siteinfo set siteIP = ? where id = ?;  ", {nullptr, 1}), 1);

    const std::string refused[] = {
        "update siteinfo set state = 'x'; delete from siteinfo",
        std::string("update siteinfo set state = 'x'\0; delete from siteinfo", 54),
        "update siteinfo set nosuchcolumn = 1",
        "",
        "   ",
    };
    for (const auto& sql : refused)
        EXPECT_THROW(AdoTemp.execute(sql), Error) << sql;
    EXPECT_THROW(AdoTemp.execute("update siteinfo set state = ? where id = ?", {"x"}), Error);
    EXPECT_THROW(AdoTemp.execute("update siteinfo set state = ?", {"x", 1}), Error);
    EXPECT_EQ(namesInFile(), Names{"a"});

    list.RefreshSiteList();
    EXPECT_EQ(list.fieldText("state"), "已经检查");
    EXPECT_EQ(list.fieldText("is_register"), "未备案");
    // The NULL comes from the nullptr bound in the later update, which replaced the empty text
    // bound first.
    EXPECT_TRUE(list.isNull("siteIP"));
    EXPECT_TRUE(IsCheckDateText(list.fieldText("checkdate")));

    db.close();
    // After db.close the scratch statement throws instead of writing.
    EXPECT_THROW(AdoTemp.execute("update siteinfo set state = 'x'"), Error);
}
