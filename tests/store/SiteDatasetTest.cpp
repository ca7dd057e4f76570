// The list: its states, the rule for a pending record, the cursor, the listeners.

#include "StoreFixture.h"
#include "text/Error.h"

#include <sstream>

using namespace ardentia;
using namespace ardentia::test;

namespace {

// Maps each DatasetState to a word, so a state mismatch prints readably in EXPECT_STREQ and
// Recorder can log state changes as text. A value outside the four enumerators falls through the
// switch and gives "?".
const char* StateName(DatasetState state) {
    switch (state) {
    case DatasetState::Inactive:
        return "inactive";
    case DatasetState::Browsing:
        return "browsing";
    case DatasetState::Editing:
        return "editing";
    case DatasetState::Inserting:
        return "inserting";
    }
    return "?";
}

// A list holding the stored sites "a" (id 1) and "b" (id 2), the first one current.
class ListTest : public StoreTest {
protected:
    // Runs after StoreTest::SetUp has created the empty database and refreshed the list. The two
    // posts therefore get ids 1 and 2, and first() leaves row 0 ("a") current in Browsing state,
    // which is the start every Case assumes.
    void SetUp() override {
        StoreTest::SetUp();
        addSite("a");
        addSite("b");
        list.first();
    }

    // Runs one step of a case: "append", "edit", "post", "cancel", "delete", "first", "next",
    // "move N", "refresh", "set TEXT" (sitename), "set-empty", "set-null".
    void run(const std::string& step) {
        std::istringstream words(step);
        std::string verb, argument;
        words >> verb;
        // std::ws drops the blanks after the verb, so "set x y" gives the argument "x y" with its
        // inner blank kept. A verb alone leaves the argument empty.
        std::getline(words >> std::ws, argument);
        // FAIL() for an unknown verb returns from run only. check goes on with the remaining
        // steps, but the test is already marked failed.
        if (verb == "append")
            list.append();
        else if (verb == "edit")
            list.edit();
        else if (verb == "post")
            list.post();
        else if (verb == "cancel")
            list.cancel();
        else if (verb == "delete")
            list.deleteCurrent();
        else if (verb == "first")
            list.first();
        else if (verb == "next")
            list.next();
        else if (verb == "move")
            list.moveTo(std::stoi(argument));
        else if (verb == "refresh")
            list.RefreshSiteList();
        else if (verb == "set")
            list.setFieldText("sitename", argument);
        else if (verb == "set-empty")
            list.setFieldText("sitename", "");
        else if (verb == "set-null")
            list.setNull("sitename");
        else
            FAIL() << "unknown step " << step;
    }

    // The sitename of every row of the list, "-" for NULL.
    std::vector<std::string> namesInList() const {
        // Reads through value(row, column) rather than the cursor, so the current row stays where
        // it is. value_or("-") turns a NULL cell into "-", which is how a pending new row with no
        // sitename shows in the cases.
        std::vector<std::string> names;
        for (int r = 0; r < list.rowCount(); ++r)
            names.push_back(std::string(list.value(r, SiteColumn::sitename).value_or("-")));
        return names;
    }

    // One scenario: the steps to run from the fixture's starting list, then the expected state and
    // current row (-1 when there is none, as after "delete all"). inList holds the names as the
    // list shows them and inFile the names a second connection reads from the file. The gap
    // between the two is how a case tells a pending change from a stored one.
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        DatasetState state;
        int current;
        std::vector<std::string> inList;
        std::vector<std::string> inFile;
    };

    // SCOPED_TRACE attaches the case's description to every failure inside, since all cases run in
    // one TEST_F. The steps act on the shared list, so the caller has to restore the starting data
    // before the next case.
    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        for (const auto& step : c.steps)
            run(step);
        EXPECT_STREQ(StateName(list.state()), StateName(c.state));
        EXPECT_EQ(list.currentRow(), c.current);
        EXPECT_EQ(namesInList(), c.inList);
        EXPECT_EQ(namesInFile(), c.inFile);
    }
};

using S = DatasetState;

} // namespace

TEST_F(ListTest, StatesOfTheList) {
    // Worked example: "cancel drops it and goes back" moves to row 1, appends row 2, then cancels.
    // The expected current row is 1, so cancel returns to the row that was current before append,
    // not to row 0.
    const Case cases[] = {
        {"append starts a pending record at the end",
         {"append"},
         S::Inserting,
         2,
         {"a", "b", "-"},
         {"a", "b"}},
        {"post stores it",
         {"append", "set c", "post"},
         S::Browsing,
         2,
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"cancel drops it and goes back",
         {"next", "append", "set c", "cancel"},
         S::Browsing,
         1,
         {"a", "b"},
         {"a", "b"}},
        {"edit", {"edit", "set x"}, S::Editing, 0, {"x", "b"}, {"a", "b"}},
        {"edit and post", {"edit", "set x", "post"}, S::Browsing, 0, {"x", "b"}, {"x", "b"}},
        {"edit and cancel", {"edit", "set x", "cancel"}, S::Browsing, 0, {"a", "b"}, {"a", "b"}},
        {"edit twice stays editing",
         {"edit", "set x", "edit"},
         S::Editing,
         0,
         {"x", "b"},
         {"a", "b"}},
        {"post while browsing does nothing",
         {"post", "cancel"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
        {"delete the first: the next becomes current", {"delete"}, S::Browsing, 0, {"b"}, {"b"}},
        {"delete the last: the one before becomes current",
         {"move 1", "delete"},
         S::Browsing,
         0,
         {"a"},
         {"a"}},
        {"delete all", {"delete", "delete"}, S::Browsing, -1, {}, {}},
        {"delete of a pending record drops it only",
         {"append", "set c", "delete"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
        {"delete while editing deletes the stored record",
         {"edit", "set x", "delete"},
         S::Browsing,
         0,
         {"b"},
         {"b"}},
        {"refresh drops a changed pending record",
         {"append", "set c", "refresh"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
        {"refresh drops the changes of an edit",
         {"move 1", "edit", "set x", "refresh"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        check(c);
        // Back to the two stored sites for the next case.
        AdoTemp.execute("delete from siteinfo");
        // Clearing sqlite_sequence resets SQLite's AUTOINCREMENT counter, so the re-added "a" and
        // "b" get ids 1 and 2 again instead of continuing from the last id used.
        AdoTemp.execute("delete from sqlite_sequence");
        // The deletes went through the scratch statement, so the list still holds its old rows
        // until this refresh. Appending before it would add to the stale rows.
        list.RefreshSiteList();
        addSite("a");
        addSite("b");
        list.first();
    }
}

// The rule these cases pin down: leaving a pending insert or edit by first, next, moveTo or append
// posts it only when a field differs from its starting value. Otherwise the new record is dropped,
// or the edit just ends. "Set and cleared again" shows that the comparison is with the start
// value, not with whether a field was set, and set-empty shows that "" counts as different from
// NULL.
TEST_F(ListTest, PendingRecordIsStoredOnMoveOrAppendOnlyWhenChanged) {
    const Case cases[] = {
        {"unchanged new record, next: dropped",
         {"append", "next"},
         S::Browsing,
         1,
         {"a", "b"},
         {"a", "b"}},
        {"unchanged new record, first: dropped",
         {"append", "first"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
        {"changed new record, first: stored",
         {"append", "set c", "first"},
         S::Browsing,
         0,
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"changed new record, move: stored",
         {"append", "set c", "move 1"},
         S::Browsing,
         1,
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"changed new record, append: stored, a new one pending",
         {"append", "set c", "append"},
         S::Inserting,
         3,
         {"a", "b", "c", "-"},
         {"a", "b", "c"}},
        {"unchanged new record, append: replaced",
         {"append", "append"},
         S::Inserting,
         2,
         {"a", "b", "-"},
         {"a", "b"}},
        {"an empty text is a change from no value",
         {"append", "set-empty", "first"},
         S::Browsing,
         0,
         {"a", "b", ""},
         {"a", "b", ""}},
        {"a value set and cleared again is no change",
         {"append", "set c", "set-null", "first"},
         S::Browsing,
         0,
         {"a", "b"},
         {"a", "b"}},
        {"changed edit, next: stored",
         {"edit", "set x", "next"},
         S::Browsing,
         1,
         {"x", "b"},
         {"x", "b"}},
        {"unchanged edit, next: back to browsing",
         {"edit", "next"},
         S::Browsing,
         1,
         {"a", "b"},
         {"a", "b"}},
        {"changed edit, append: stored",
         {"edit", "set x", "append"},
         S::Inserting,
         2,
         {"x", "b", "-"},
         {"x", "b"}},
        {"moving to the current row is no move",
         {"edit", "set x", "move 0"},
         S::Editing,
         0,
         {"x", "b"},
         {"a", "b"}},
    };
    // Unlike the previous test, some cases here end still Editing or Inserting, so cancel ends
    // that first. In Browsing, cancel does nothing, as "post while browsing does nothing" shows.
    for (const auto& c : cases) {
        check(c);
        list.cancel();
        AdoTemp.execute("delete from siteinfo");
        AdoTemp.execute("delete from sqlite_sequence");
        list.RefreshSiteList();
        addSite("a");
        addSite("b");
        list.first();
    }
}

// Each of first, moveTo and append has to store the changed pending record before moving. A
// 51-character state makes that post throw, and then the move does not happen: the state, row 2
// and the count of 3 all stay.
TEST_F(ListTest, MoveThatCannotStoreThePendingRecordDoesNotMove) {
    list.append();
    list.setFieldText("state", std::string(51, 'x'));
    EXPECT_THROW(list.first(), Error);
    EXPECT_THROW(list.moveTo(0), Error);
    EXPECT_THROW(list.append(), Error);
    EXPECT_EQ(list.state(), DatasetState::Inserting);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(list.recordCount(), 3);
    // Mended, the same move stores it.
    list.setFieldText("state", "尚未检测");
    list.first();
    // sitename was never set, so it reads from the file as an empty text.
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(list.recordCount(), 3);
    EXPECT_EQ(list.currentRow(), 0);
}

// The edit compares the new value with the value the list loaded ("a"), not with the file. Setting
// "a" again is therefore no change, next() writes nothing, and the other writer's "z" survives.
TEST_F(ListTest, SettingTheSameValueIsNoChange) {
    // Another writer changed the name in the file; the list still holds "a".
    AdoTemp.execute("update siteinfo set sitename = 'z' where id = 1");
    list.edit();
    list.setFieldText("sitename", "a");
    EXPECT_FALSE(list.isModified());
    list.next();
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"z", "b"}));
}

// The scratch update changes is_register and state in the file after the list loaded row 1. Post
// sends only sitedesc, so after the refresh all three new values read back. Had post written every
// column, the list's older is_register and state would have overwritten the scratch update.
TEST_F(ListTest, PostWritesOnlyTheColumnsThatChanged) {
    // A result update through the scratch statement, not yet seen by the list.
    AdoTemp.execute("update siteinfo set is_register = ?, state = ? where id = 1",
                    {"已备案", "已经检查"});
    list.edit();
    list.setFieldText("sitedesc", "http://example.com/");
    list.post();
    list.RefreshSiteList();
    EXPECT_EQ(list.fieldText("sitedesc"), "http://example.com/");
    EXPECT_EQ(list.fieldText("is_register"), "已备案");
    EXPECT_EQ(list.fieldText("state"), "已经检查");
}

// Post throws when its update finds no row. The list stays Editing with the typed value, so
// nothing the user entered is lost.
TEST_F(ListTest, PostOfARecordRemovedMeanwhileFailsAndKeepsItPending) {
    AdoTemp.execute("delete from siteinfo where id = 1");
    list.edit();
    list.setFieldText("sitename", "x");
    EXPECT_THROW(list.post(), Error);
    EXPECT_EQ(list.state(), DatasetState::Editing);
    EXPECT_EQ(list.fieldText("sitename"), "x");
    // Deleting it is no error: it is gone either way.
    list.deleteCurrent();
    EXPECT_EQ(namesInList(), (std::vector<std::string>{"b"}));
}

TEST_F(ListTest, CursorWalk) {
    std::vector<std::string> ids;
    for (list.first(); !list.eof(); list.next())
        ids.push_back(list.fieldText("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    // next() at the end stays on the last record.
    EXPECT_EQ(list.currentRow(), 1);
    list.first();
    EXPECT_FALSE(list.eof());
    // Rows outside 0..recordCount()-1 throw, and the failed move leaves row 0 current.
    EXPECT_THROW(list.moveTo(2), Error);
    EXPECT_THROW(list.moveTo(-1), Error);
    EXPECT_EQ(list.currentRow(), 0);

    // On the emptied list currentRow is -1 and eof stays true after first. edit, deleteCurrent and
    // fieldText throw because there is no current record.
    AdoTemp.execute("delete from siteinfo");
    list.RefreshSiteList();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.recordCount(), 0);
    EXPECT_EQ(list.currentRow(), -1);
    list.first();
    EXPECT_TRUE(list.eof());
    EXPECT_THROW(list.edit(), Error);
    EXPECT_THROW(list.deleteCurrent(), Error);
    EXPECT_THROW(list.fieldText("id"), Error);
    // A pending new record is a record.
    list.append();
    EXPECT_FALSE(list.isEmpty());
    EXPECT_EQ(list.recordCount(), 1);
}

// Column names match regardless of case ("SITENAME", "SiteIP"). A NULL reads as an empty text, so
// only isNull tells NULL from "".
TEST_F(ListTest, FieldsByName) {
    EXPECT_EQ(list.fieldText("SITENAME"), "a");
    EXPECT_EQ(list.fieldText("siteip"), "");
    EXPECT_TRUE(list.isNull("SiteIP"));
    EXPECT_FALSE(list.isNull("id"));
    EXPECT_EQ(list.fieldText("state"), "尚未检测");
    try {
        list.fieldText("no_such_column");
        ADD_FAILURE() << "read an unknown column";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("no_such_column"), std::string::npos);
    }
    // Writing needs edit or insert; id is the database's.
    EXPECT_THROW(list.setFieldText("sitename", "x"), Error);
    list.edit();
    // id stays read-only even while editing.
    EXPECT_THROW(list.setFieldText("id", "9"), Error);
    // An empty text for the date makes it empty (no value).
    list.setFieldText("checkdate", "2024-05-06 07:08:09");
    EXPECT_EQ(list.fieldText("checkdate"), "2024-05-06 07:08:09");
    // On checkdate an empty text stores NULL, unlike sitename, where set-empty stored "".
    list.setFieldText("checkdate", "");
    EXPECT_TRUE(list.isNull("checkdate"));
}

// value(row, column) shows the pending row's unposted values. A new record has no id until post:
// value gives nullopt and idAt gives 0. After post it has 3, the third AUTOINCREMENT id. Column 13
// and rows 3 and -1 give nullopt rather than throwing.
TEST_F(ListTest, RandomAccessShowsPendingValues) {
    list.append();
    list.setFieldText("sitename", "c");
    EXPECT_EQ(list.value(2, SiteColumn::sitename), std::optional<std::string_view>("c"));
    EXPECT_EQ(list.value(2, SiteColumn::id), std::nullopt);
    EXPECT_EQ(list.idAt(2), 0);
    list.post();
    EXPECT_EQ(list.value(2, SiteColumn::id), std::optional<std::string_view>("3"));
    EXPECT_EQ(list.idAt(2), 3);
    EXPECT_EQ(list.value(0, 13), std::nullopt);
    EXPECT_EQ(list.value(3, 0), std::nullopt);
    EXPECT_EQ(list.value(-1, 0), std::nullopt);
}

// close discards a changed pending record without posting it, so the file still has only "a" and
// "b". The list is then Inactive and empty, and first and append throw.
TEST_F(ListTest, ClosedList) {
    list.append();
    list.setFieldText("sitename", "c");
    list.close();
    EXPECT_FALSE(list.isOpen());
    EXPECT_EQ(list.state(), DatasetState::Inactive);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.recordCount(), 0);
    EXPECT_THROW(list.first(), Error);
    EXPECT_THROW(list.append(), Error);
    EXPECT_EQ(namesInFile(), (std::vector<std::string>{"a", "b"}));
}

namespace {

// Writes down every notice as one word.
class Recorder : public SiteDatasetListener {
public:
    void rowAboutToBeInserted(int row) override { add("+?", row); }
    void rowInserted(int row) override { add("+", row); }
    void rowAboutToBeRemoved(int row) override { add("-?", row); }
    void rowRemoved(int row) override { add("-", row); }
    void rowChanged(int row) override { add("~", row); }
    void aboutToReset() override { events.push_back("reset?"); }
    void reset() override { events.push_back("reset"); }
    void currentChanged(int row) override { add("@", row); }
    void stateChanged(DatasetState state) override { events.push_back(StateName(state)); }

    // Returns the events so far and empties the store, so each EXPECT sees only the notices from
    // the steps since the previous take.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;

private:
    void add(const char* what, int row) { events.push_back(what + std::to_string(row)); }
};

using Events = std::vector<std::string>;

} // namespace

// For append the order is about-to-insert and inserted for row 2, then the new state, then the
// current row. Posting an insert reports the row as changed, once it has its id, and then
// Browsing. Cancelling the second pending record removes row 3 and puts the cursor back on row 2.
TEST_F(ListTest, ListenersFollowEveryChange) {
    Recorder recorder;
    list.addListener(&recorder);

    list.append();
    EXPECT_EQ(recorder.take(), (Events{"+?2", "+2", "inserting", "@2"}));
    list.setFieldText("sitename", "c");
    EXPECT_EQ(recorder.take(), (Events{"~2"}));
    list.post();
    EXPECT_EQ(recorder.take(), (Events{"~2", "browsing"}));
    list.append();
    recorder.take();
    list.cancel();
    EXPECT_EQ(recorder.take(), (Events{"-?3", "-3", "browsing", "@2"}));
    list.moveTo(0);
    list.deleteCurrent();
    // After "a" at row 0 is deleted, "b" moves up into row 0, so the current row is reported as 0
    // again.
    EXPECT_EQ(recorder.take(), (Events{"@0", "-?0", "-0", "@0"}));
    list.RefreshSiteList();
    EXPECT_EQ(recorder.take(), (Events{"reset?", "reset", "browsing", "@0"}));

    // Disabled: nothing, then one reset.
    list.DisableControls();
    // DisableControls nests: two calls need two EnableControls. Until the outer one, nothing is
    // reported. That final enable then sends one reset, the state and the current row in place of
    // every single notice.
    list.DisableControls();
    list.append();
    list.setFieldText("sitename", "d");
    list.post();
    list.EnableControls();
    EXPECT_TRUE(recorder.take().empty());
    list.EnableControls();
    EXPECT_EQ(recorder.take(), (Events{"reset?", "reset", "browsing", "@2"}));

    // A cursor walk with the controls disabled changes no data: no reset.
    list.DisableControls();
    for (list.first(); !list.eof(); list.next()) {
    }
    list.EnableControls();
    // The walk ends on row 2 (rows "b", "c", "d"), so "@2" reports where the cursor was left.
    EXPECT_EQ(recorder.take(), (Events{"browsing", "@2"}));

    list.removeListener(&recorder);
    list.first();
    EXPECT_TRUE(recorder.take().empty());
}

namespace {

// Reads the list while it tells of a change, as a grid model does.
class Reader : public SiteDatasetListener {
public:
    // Holds a reference to the list, so the list must outlive it. It is removed from the list
    // before going out of scope.
    explicit Reader(const SiteDataset& list) : m_list(list) {}
    // Reads the row before the new one and the new row itself, so the inserted row must already be
    // in place and readable when this notice comes.
    void rowInserted(int row) override { seen.push_back(text(row - 1) + "|" + text(row)); }
    void rowAboutToBeRemoved(int row) override { seen.push_back(text(row)); }
    void rowChanged(int row) override { seen.push_back(text(row)); }
    std::vector<std::string> seen;

private:
    std::string text(int row) const {
        return std::string(m_list.value(row, SiteColumn::sitename).value_or("-"));
    }
    const SiteDataset& m_list;
};

} // namespace

TEST_F(ListTest, ListenersReadTheRowsAsTheyAreAtEachNotice) {
    Reader reader(list);
    list.addListener(&reader);
    list.append();                      // "b" stays "b" beside the new row
    list.setFieldText("sitename", "c"); // the pending value shows in its row
    list.cancel();                      // still there just before it goes
    list.edit();
    list.setFieldText("sitename", "x");
    list.cancel(); // back to the stored value
    // Trace: append gives "b|-" (row 1 is "b", new row 2 has no name). set gives "c" through
    // rowChanged. cancel gives "c" from rowAboutToBeRemoved while the row still exists. The edit
    // gives "x", and its cancel reports the stored "a" again.
    EXPECT_EQ(reader.seen, (std::vector<std::string>{"b|-", "c", "c", "x", "a"}));
    list.removeListener(&reader);
}
