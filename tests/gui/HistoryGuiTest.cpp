// Filing history in the window: the warning notice after a run in which filings changed, the
// history dialog of the current site, and the "只看变化" toggle.
#include "BatchFixture.h"
#include "app/HistoryDialog.h"
#include "store/Sqlite.h"

#include <QAccessible>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>

namespace ardentia::test {
namespace {

class HistoryGuiTest : public BatchCheckTest {};

TEST_F(HistoryGuiTest, AChangedFilingIsNoticedShownInTheHistoryAndFilterable) {
    openWindow();
    seedThreeSites();
    click(window->ToolButton6);
    // First results: no change, no warning.
    for (TMsgForm* notice : LivingNotices())
        EXPECT_NE(notice->Kind(), nkWarning);
    DestroyAllNotices();

    // The filed site loses its filing (twice without the row: no second-look rescue), the
    // one under review gets filed.
    standin.setAnswer("filed-site.com", standin::NotFiledAnswer());
    standin.setAnswer("review-site.com",
                      standin::FiledAnswer({"乙公司", "京ICP备00000002号", "乙网站",
                                            "www.review-site.com", "已备案"}));
    click(window->ToolButton6);
    std::vector<QString> notices;
    for (TMsgForm* notice : LivingNotices())
        notices.push_back(notice->lblMsg->text());
    ASSERT_EQ(notices.size(), 2u) << (notices.empty() ? std::string() : notices[0].toStdString());
    EXPECT_EQ(notices[0], QStringLiteral("批量检查网站备案情况完成！"));
    EXPECT_EQ(notices[1], QStringLiteral("2 个网站的备案情况发生变化"));
    EXPECT_EQ(LivingNotices().back()->Kind(), nkWarning);
    // The warning waits for the end notice to go, so that both are seen.
    EXPECT_FALSE(LivingNotices().front()->Waiting());
    EXPECT_TRUE(LivingNotices().back()->Waiting());

    // The toggle shows only the two changed sites, and every site again when turned off.
    window->ToolButton18->click();
    EXPECT_TRUE(window->ToolButton18->isChecked());
    EXPECT_FALSE(window->DBGridEh1->isRowHidden(0));
    EXPECT_FALSE(window->DBGridEh1->isRowHidden(1));
    EXPECT_TRUE(window->DBGridEh1->isRowHidden(2));
    window->ToolButton18->click();
    EXPECT_FALSE(window->DBGridEh1->isRowHidden(2));
    // A reload of the list turns it off.
    window->ToolButton18->click();
    list().RefreshSiteList();
    EXPECT_FALSE(window->ToolButton18->isChecked());
    EXPECT_FALSE(window->DBGridEh1->isRowHidden(2));

    // The history of the first site, newest first, the change marked.
    list().first();
    window->ToolButton17->click();
    auto* dialog = window->findChild<HistoryDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    QTableWidget* table = dialog->table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("变化"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("未备案"));
    EXPECT_EQ(table->item(1, 1)->text(), QString());
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("已备案"));
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("京ICP备00000001号"));
    EXPECT_FALSE(table->accessibleName().isEmpty());
    dialog->close();
}

// Equal results make one row; the dialog shows it with its first and last time and its count.
TEST_F(HistoryGuiTest, AStreakShowsItsFirstAndLastTimeAndCount) {
    openWindow();
    seedThreeSites();
    click(window->ToolButton6);
    click(window->ToolButton6);
    {
        auto connection = sqlite::Connection::open(dir / "SiteDB.dll", 1000);
        connection->run("update sitehistory set checked_at = '2026-12-01 02:30:00', "
                        "last_checked_at = '2026-12-15 02:30:41', checks = 15");
    }
    list().moveTo(2);
    window->ToolButton17->click();
    auto* dialog = window->findChild<HistoryDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTableWidget* table = dialog->table();
    ASSERT_EQ(table->rowCount(), 1);
    bool shown = false;
    for (int column = 0; column < table->columnCount(); ++column)
        if (table->item(0, column) &&
            table->item(0, column)->text() ==
                QStringLiteral("2026-12-01 02:30 – 2026-12-15 02:30（15 次）"))
            shown = true;
    EXPECT_TRUE(shown);
    EXPECT_EQ(table->item(0, 1)->text(), QString()); // equal results are no change
    dialog->close();
}

TEST_F(HistoryGuiTest, OnlyChangesAgreesWithItsButtonFromEveryInputAndSaysWhenNoSiteChanged) {
    openWindow();
    seedThreeSites();
    click(window->ToolButton6);
    DestroyAllNotices();
    QToolButton* button = window->ToolButton18;
    SiteGrid* grid = window->DBGridEh1;
    // What a screen reader counts: the rows of the accessible table.
    const auto spokenRows = [grid] {
        return QAccessible::queryAccessibleInterface(grid)->tableInterface()->rowCount();
    };
    const auto hidden = [grid] {
        std::vector<bool> rows;
        for (int row = 0; row < 3; ++row)
            rows.push_back(grid->isRowHidden(row));
        return rows;
    };
    using Rows = std::vector<bool>;

    // Nothing has changed yet: the filter leaves no row, and the status bar says so. The toggle
    // is what an accessibility client's Toggle action does.
    EXPECT_FALSE(window->FilterPanel->isVisible());
    button->toggle();
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(hidden(), (Rows{true, true, true}));
    EXPECT_EQ(spokenRows(), 0);
    EXPECT_TRUE(window->FilterPanel->isVisible());
    EXPECT_EQ(window->FilterPanel->text(), QStringLiteral("没有备案情况发生变化的网站"));
    button->toggle();
    EXPECT_EQ(hidden(), (Rows{false, false, false}));
    EXPECT_EQ(spokenRows(), 3);
    EXPECT_FALSE(window->FilterPanel->isVisible());

    standin.setAnswer("filed-site.com", standin::NotFiledAnswer());
    standin.setAnswer("review-site.com",
                      standin::FiledAnswer({"乙公司", "京ICP备00000002号", "乙网站",
                                            "www.review-site.com", "已备案"}));
    click(window->ToolButton6);
    DestroyAllNotices();

    // Space and Enter on the focused button, the mouse, the toggle: each input turns button and
    // grid together, whatever the one before was.
    const Rows changed{false, false, true};
    const Rows all{false, false, false};
    const struct {
        const char* input;
        std::function<void()> act;
        bool checked;
    } steps[] = {
        {"Space", [button] { QTest::keyClick(button, Qt::Key_Space); }, true},
        {"Return", [button] { QTest::keyClick(button, Qt::Key_Return); }, false},
        {"Enter", [button] { QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier); }, true},
        {"toggle", [button] { button->toggle(); }, false},
        {"mouse", [button] { QTest::mouseClick(button, Qt::LeftButton); }, true},
        {"toggle", [button] { button->toggle(); }, false},
        {"toggle", [button] { button->toggle(); }, true},
        {"mouse", [button] { QTest::mouseClick(button, Qt::LeftButton); }, false},
    };
    button->setFocus();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.input);
        step.act();
        EXPECT_EQ(button->isChecked(), step.checked);
        EXPECT_EQ(grid->filtering(), step.checked);
        EXPECT_EQ(hidden(), step.checked ? changed : all);
        EXPECT_EQ(spokenRows(), step.checked ? 2 : 3);
        EXPECT_FALSE(window->FilterPanel->isVisible());
    }
}

} // namespace
} // namespace ardentia::test
