// The site grid's columns: long values shown whole, the last shown column filling the grid, and
// the user's widths, order and hidden columns kept between starts in the settings file.
#include "app/SiteGridLayout.h"

#include "GuiFixture.h"
#include "app/SiteGrid.h"
#include "app/SiteGridModel.h"
#include "settings/UserSettings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSettings>
#include <QTest>

namespace ardentia::test {
namespace {

constexpr int kLicence = 4, kIsRegister = 5, kSiteAddr = 7, kCheckDate = 8, kSponsor = 3;

QSettings ProgramSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ardentia"),
                     QStringLiteral("Ardentia"));
}

class SiteGridLayoutTest : public SiteListTest {
protected:
    std::unique_ptr<SiteGrid> showGrid(int width = 1280) {
        auto grid = std::make_unique<SiteGrid>(list);
        grid->resize(width, 200);
        grid->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        QApplication::processEvents();
        return grid;
    }

    // The right edge of the last shown column against the right edge of the grid's viewport.
    static void expectFilled(SiteGrid& grid) {
        const QHeaderView* titles = grid.horizontalHeader();
        int last = -1;
        for (int visual = titles->count() - 1; visual >= 0 && last < 0; --visual)
            if (!titles->isSectionHidden(titles->logicalIndex(visual)))
                last = titles->logicalIndex(visual);
        ASSERT_GE(last, 0);
        EXPECT_EQ(titles->sectionViewportPosition(last) + titles->sectionSize(last),
                  grid.viewport()->width());
    }
};

TEST_F(SiteGridLayoutTest, SettingsLieInThePrivateFolderOfTheTests) {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_TRUE(ProgramSettings().fileName().startsWith(home))
        << ProgramSettings().fileName().toStdString();
}

TEST_F(SiteGridLayoutTest, LongValuesShownWholeAndTheLastColumnFillsTheGrid) {
    addSite({{SiteColumn::sitename, "示例网"},
             {SiteColumn::licence_no, "京ICP备10000001号-1"},
             {SiteColumn::siteIP, "255.255.255.255"},
             {SiteColumn::checkdate, "2026-12-15 08:30:15"}});
    auto grid = showGrid();
    const QFontMetrics metrics(grid->font());
    const SiteGridModel& model = grid->siteModel();
    EXPECT_EQ(model.data(model.index(0, kCheckDate)).toString(),
              QStringLiteral("2026-12-15 08:30:15"));
    // Drawn five pixels in from the left edge of the cell: the whole text fits before the right.
    for (int column : {kLicence, kCheckDate}) {
        const QString text = model.data(model.index(0, column)).toString();
        const QRect cell = grid->visualRect(model.index(0, column));
        EXPECT_LE(5 + metrics.horizontalAdvance(text), cell.width()) << column;
    }
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")),
              grid->visualRect(model.index(0, 6)).width());
    // The others keep their widths; the last one (the date) takes the rest of the grid.
    const int widths[] = {56, 146, 193};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(grid->visualRect(model.index(0, c)).width(), widths[c]) << c;
    // The sponsor column holds a company name of twelve characters whole.
    EXPECT_GE(grid->visualRect(model.index(0, 3)).width(),
              5 + metrics.horizontalAdvance(QStringLiteral("北京示例网络科技有限公司")));
    EXPECT_GT(grid->horizontalHeader()->sectionSize(kCheckDate),
              grid->defaultColumnWidth(kCheckDate));
    expectFilled(*grid);

    // Another column moved to the end fills instead; the date column gets its width back.
    QHeaderView* titles = grid->horizontalHeader();
    titles->moveSection(titles->visualIndex(kCheckDate), 0);
    QApplication::processEvents();
    EXPECT_EQ(titles->sectionSize(kCheckDate), grid->defaultColumnWidth(kCheckDate));
    EXPECT_EQ(titles->logicalIndex(titles->count() - 1), kSiteAddr);
    expectFilled(*grid);

    // A wider window: still filled.
    grid->resize(1600, 200);
    QApplication::processEvents();
    expectFilled(*grid);
}

TEST_F(SiteGridLayoutTest, WidthsOrderAndHiddenColumnsKeptBetweenStarts) {
    {
        auto settings = ProgramSettings();
        settings.setValue(QStringLiteral("General/delay_ms"), 250); // another part's setting
    }
    {
        auto grid = showGrid();
        QHeaderView* titles = grid->horizontalHeader();
        titles->resizeSection(1, 200);
        titles->moveSection(titles->visualIndex(kIsRegister), 0);
        titles->setSectionHidden(kSponsor, true);
        titles->resizeSection(kLicence, 150);
    } // the grid goes as the program ends

    auto settings = ProgramSettings();
    EXPECT_EQ(settings.value(QStringLiteral("General/delay_ms")).toInt(), 250);
    EXPECT_EQ(settings.value(QStringLiteral("SiteGrid/hidden")).toString(),
              QStringLiteral("sponsor"));
    EXPECT_TRUE(settings.value(QStringLiteral("SiteGrid/order"))
                    .toString()
                    .startsWith(QStringLiteral("is_register, id, sitename")));
    EXPECT_EQ(settings.value(QStringLiteral("SiteGrid/widths/sitename")).toInt(), 200);

    // The program's own settings written meanwhile (the settings dialog, korvane-cli config)
    // leave the grid's group as it is.
    UserSettings values = DefaultUserSettings();
    values.delayMs = 500;
    SaveUserSettings(UserSettingsFile(), values, {kDelayMsKey});

    auto grid = showGrid(1400);
    QHeaderView* titles = grid->horizontalHeader();
    EXPECT_EQ(titles->sectionSize(1), 200);
    EXPECT_EQ(titles->sectionSize(kLicence), 150);
    EXPECT_EQ(titles->visualIndex(kIsRegister), 0);
    EXPECT_EQ(titles->visualIndex(0), 1);
    EXPECT_TRUE(titles->isSectionHidden(kSponsor));
    EXPECT_EQ(titles->logicalIndex(titles->count() - 1), kCheckDate);
    expectFilled(*grid);
    // What the export takes follows the restored columns.
    EXPECT_EQ(grid->exportColumns().front().field, "is_register");
    EXPECT_EQ(grid->exportColumns().size(), 8u);
}

TEST_F(SiteGridLayoutTest, ExportGivesTheStretchedLastColumnItsOwnWidth) {
    auto grid = showGrid(1280);
    QHeaderView* titles = grid->horizontalHeader();
    ASSERT_GT(titles->sectionSize(kCheckDate), grid->defaultColumnWidth(kCheckDate) + 100);
    auto columns = grid->exportColumns();
    ASSERT_EQ(columns.back().field, "checkdate");
    EXPECT_EQ(columns.back().width, grid->defaultColumnWidth(kCheckDate));
    EXPECT_EQ(columns.front().width, titles->sectionSize(0)); // the others as shown

    // The width the user gave the column before it came last is the one exported.
    titles->moveSection(titles->visualIndex(kCheckDate), 0);
    titles->resizeSection(kCheckDate, 150);
    titles->moveSection(titles->visualIndex(kCheckDate), titles->count() - 1);
    QApplication::processEvents();
    ASSERT_GT(titles->sectionSize(kCheckDate), 250);
    columns = grid->exportColumns();
    ASSERT_EQ(columns.back().field, "checkdate");
    EXPECT_EQ(columns.back().width, 150);
}

TEST_F(SiteGridLayoutTest, NothingSavedWhenNothingChanged) {
    {
        auto grid = showGrid();
        grid->resize(900, 200); // the window's doing: the stretched column follows
        QApplication::processEvents();
    }
    EXPECT_FALSE(ProgramSettings().childGroups().contains(SiteGridLayout::Group()));
}

TEST_F(SiteGridLayoutTest, DamagedSettingsGiveWayToTheDefaults) {
    {
        auto settings = ProgramSettings();
        settings.beginGroup(SiteGridLayout::Group());
        settings.setValue(QStringLiteral("order"),
                          QStringLiteral("nonsense, checkdate, checkdate, id"));
        settings.setValue(QStringLiteral("hidden"),
                          QStringLiteral("id, sitename, sitedesc, sponsor, licence_no, "
                                         "is_register, siteIP, siteAddr, checkdate"));
        settings.setValue(QStringLiteral("widths/id"), -5);
        settings.setValue(QStringLiteral("widths/sitename"), 99999);
        settings.setValue(QStringLiteral("widths/sitedesc"), QStringLiteral("wide"));
        settings.setValue(QStringLiteral("widths/sponsor"), 120);
    }
    auto grid = showGrid();
    QHeaderView* titles = grid->horizontalHeader();
    EXPECT_EQ(titles->visualIndex(kCheckDate), 0);
    EXPECT_EQ(titles->visualIndex(0), 1);
    EXPECT_EQ(titles->visualIndex(1), 2);
    int shown = 0;
    for (int c = 0; c < titles->count(); ++c)
        shown += titles->isSectionHidden(c) ? 0 : 1;
    EXPECT_EQ(shown, 1); // one column stays, whatever the file says
    // Shown again, the columns have their default widths but for the one width that made sense.
    for (int c = 0; c <= kLicence; ++c) // the licence column last: it stretches
        titles->setSectionHidden(c, false);
    for (int c = 0; c < kSponsor; ++c)
        EXPECT_EQ(titles->sectionSize(c), grid->defaultColumnWidth(c)) << c;
    EXPECT_EQ(titles->sectionSize(kSponsor), 120);
}

} // namespace
} // namespace ardentia::test
