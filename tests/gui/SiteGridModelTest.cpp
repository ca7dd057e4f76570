// The grid's model: its columns and shown texts, and how it follows the list row by row.
#include "app/SiteGridModel.h"

#include "GuiFixture.h"
#include "exchange/SiteImport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace ardentia::test {
namespace {

// Adds nothing to SiteListTest: its list, db and addSite are used as they are, under this suite's
// own name.
class SiteGridModelTest : public SiteListTest {};

// Builds a QString from the UTF-8 bytes of a literal, so that expectations holding Chinese
// characters or control bytes compare with the model's QStrings.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST_F(SiteGridModelTest, ColumnsTitlesAndAlignments) {
    addSite({{SiteColumn::sitename, "x"}});
    SiteGridModel model(list);
    // One entry per model column, in column order. Entry c is checked against headerData(c) and
    // against the cell at (0, c).
    const struct {
        const char* title;
        bool centred;
    } expected[] = {{"序号", true},      {"网站名称", false},      {"网站地址URL", false},
                    {"主办单位", false}, {"备案/许可证号", false}, {"是否备案", true},
                    {"IP地址", true},    {"IP所在位置", false},    {"上次检查日期", false}};
    ASSERT_EQ(model.columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), Text(expected[c].title)) << c;
        // Header titles are expected centred in every column, even where the column's cells are
        // left-aligned.
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::AlignCenter);
        const auto alignment =
            model.data(model.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>();
        // Only the horizontal flag is compared, so any vertical alignment the cells carry is left
        // unchecked.
        EXPECT_EQ(alignment.testFlag(Qt::AlignHCenter), expected[c].centred) << c;
    }
}

TEST_F(SiteGridModelTest, LongTextsShownTrimmedStoredUnchanged) {
    addSite({{SiteColumn::sitename, "  名称 "},
             {SiteColumn::sitedesc, " \t www.example.com\r\n"},
             {SiteColumn::sponsor, "   某某公司\r\n"},
             {SiteColumn::siteAddr, "\x01中国(电信) "},
             {SiteColumn::is_register, " 已备案"},
             {SiteColumn::checkdate, "2024-03-05 14:07:09"}});
    addSite({{SiteColumn::sitename, "b"}, {SiteColumn::checkdate, "2024-03-05 00:00:00"}});
    SiteGridModel model(list);

    // Shown is DisplayRole and stored is StoredTextRole. Here only columns 2, 3 and 7 lose their
    // outer blanks, and a leading control byte goes with them.
    const struct {
        int row, column;
        const char* shown;
        const char* stored;
    } cases[] = {
        {0, 1, "  名称 ", "  名称 "}, // a short text column is shown as stored
        {0, 2, "www.example.com", " \t www.example.com\r\n"},
        {0, 3, "某某公司", "   某某公司\r\n"},
        {0, 7, "中国(电信)", "\x01中国(电信) "},
        {0, 5, " 已备案", " 已备案"},
        {0, 8, "2024-03-05 14:07:09", "2024-03-05 14:07:09"},
        {1, 8, "2024-03-05", "2024-03-05 00:00:00"}, // midnight: the date alone
        {1, 3, "", ""},                              // no value
    };
    for (const auto& c : cases) {
        const QModelIndex index = model.index(c.row, c.column);
        EXPECT_EQ(model.data(index).toString(), Text(c.shown)) << c.row << "," << c.column;
        EXPECT_EQ(model.data(index, SiteGridModel::StoredTextRole).toString(), Text(c.stored));
    }
    // Asked on column 0, IsRegisterRole still gives the row's is_register text, untrimmed. The
    // role reads the row, not the column it is asked on.
    EXPECT_EQ(model.data(model.index(0, 0), SiteGridModel::IsRegisterRole).toString(),
              Text(" 已备案"));
    EXPECT_EQ(list.value(0, SiteColumn::sponsor), "   某某公司\r\n");
}

TEST_F(SiteGridModelTest, FollowsTheListRowByRowWithoutReset) {
    addSite({{SiteColumn::sitename, "a"}});
    addSite({{SiteColumn::sitename, "b"}});
    SiteGridModel model(list);
    // Checks every signal the model emits against the QAbstractItemModel rules and stops the test
    // at the first breach. Row-by-row inserts and removals must therefore be announced
    // consistently.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    list.append(); // a pending row appears at the end
    EXPECT_EQ(model.rowCount(), 3);
    ASSERT_EQ(inserted.count(), 1);
    // The arguments of rowsInserted are (parent, first, last), so at(1) is the first new row: 2,
    // after the two existing sites.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));

    list.setFieldText(SiteColumn::sitename, "c");
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), QStringLiteral("c"));
    list.post();
    // The text set on the pending row and the post are each expected to announce a change, hence
    // at least two.
    EXPECT_GE(changed.count(), 2);
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("▶"));
    EXPECT_FALSE(model.data(model.index(2, 0)).toString().isEmpty()); // the id from the database

    list.append();
    list.cancel(); // the pending row vanishes
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(removed.count(), 1);

    list.moveTo(0);
    EXPECT_EQ(model.currentRow(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
    // Only the current row's header carries the marker. The row that was current falls back to an
    // empty header.
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), QString());
    list.deleteCurrent();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(removed.count(), 2);
    // Deleting row 0 ("a") moves "b" up to row 0.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("b"));

    list.edit();
    list.setFieldText(SiteColumn::sitename, "b2");
    list.cancel();
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("b"));
    // Appends, posts, cancels, moves and deletes so far have all been followed row by row, without
    // a single reset.
    EXPECT_EQ(resets.count(), 0);

    // Refreshing the list is the path here that is expected to reset the model.
    list.RefreshSiteList();
    EXPECT_GE(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(SiteGridModelTest, DetachedListKeepsItsRowsUntilOneReset) {
    addSite({{SiteColumn::sitename, "a"}});
    SiteGridModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy current(&model, &SiteGridModel::currentRowChanged);

    const std::vector<std::string_view> lines{"one.example", "two.example", "three.example"};
    ImportSiteLines(list, db, lines);

    // The import reaches the model as exactly one reset and no row inserts: the model rereads the
    // list once after it.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(resets.count(), 1);
    // The one existing site plus the three imported lines. Column 2 holds the site address, so the
    // last line lands there.
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(3, 2)).toString(), QStringLiteral("three.example"));
    EXPECT_EQ(model.currentRow(), 3); // the last imported record
    ASSERT_GE(current.count(), 1);
    EXPECT_EQ(current.back().at(0).toInt(), 3);

    // A cursor walk with the controls disabled leaves the grid where it was.
    list.moveTo(0);
    current.clear();
    // While the controls are disabled the model keeps its current row and emits nothing.
    // Re-enabling catches it up to the cursor: first, then next twice, is row 2.
    list.DisableControls();
    list.first();
    list.next();
    list.next();
    EXPECT_EQ(model.currentRow(), 0);
    EXPECT_EQ(current.count(), 0);
    list.EnableControls();
    EXPECT_EQ(model.currentRow(), 2);
}

} // namespace
} // namespace ardentia::test
