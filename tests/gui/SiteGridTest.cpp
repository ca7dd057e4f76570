// The site grid as the user sees it: colours and text positions read from a rendered image, the
// layout, the cursor following clicks, the double click and the columns the export takes.
#include "app/SiteGrid.h"

#include "GridImage.h"
#include "GuiFixture.h"
#include "app/SiteGridDelegate.h"
#include "app/SiteGridModel.h"
#include "app/SiteUrl.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QTest>

namespace ardentia::test {
namespace {

const QColor kRed(255, 0, 0), kGreen(0, 128, 0), kBlue(0, 0, 255), kBlack(0, 0, 0),
    kWhite(255, 255, 255);

class SiteGridTest : public SiteListTest {
protected:
    // A site with a value in each of the nine shown columns.
    void addFullSite(const std::string& isRegister, const std::string& sitedesc = "www.example.com",
                     const std::string& siteIP = "10.0.0.1") {
        addSite({{SiteColumn::sitename, "示例网站"},
                 {SiteColumn::sitedesc, sitedesc},
                 {SiteColumn::siteurl, "www.example.com"},
                 {SiteColumn::sponsor, "某某公司"},
                 {SiteColumn::licence_no, "京ICP备12345678号"},
                 {SiteColumn::is_register, isRegister},
                 {SiteColumn::siteIP, siteIP},
                 {SiteColumn::siteAddr, "北京市(电信)"},
                 {SiteColumn::checkdate, "2024-03-05 14:07:09"},
                 {SiteColumn::state, "已经检查"}});
    }

    std::unique_ptr<SiteGrid> showGrid() {
        auto grid = std::make_unique<SiteGrid>(list);
        grid->resize(1100, 260);
        grid->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        return grid;
    }

    static QImage render(SiteGrid& grid) {
        QApplication::processEvents();
        return grid.viewport()->grab().toImage();
    }

    static QRect cell(SiteGrid& grid, int row, int column) {
        return grid.visualRect(grid.siteModel().index(row, column));
    }
    // Checks the colour of the text of a cell.
    static void expectInk(SiteGrid& grid, const QImage& image, int row, int column,
                          const QColor& pen) {
        EXPECT_TRUE(InkIs(image, cell(grid, row, column), pen))
            << "row " << row << " column " << column;
    }
};

TEST_F(SiteGridTest, EveryCellOfARowTakesItsStatusColourAndWhiteWhenSelected) {
    const struct {
        const char* isRegister;
        QColor colour;
    } rows[] = {{"未备案", kRed}, {"已备案", kGreen},  {"审核中", kBlue},
                {"", kBlack},     {" 已备案", kBlack}, {"不知道", kBlack}};
    for (const auto& row : rows)
        addFullSite(row.isRegister);
    auto grid = showGrid();

    // The last site added is current, hence selected: white on the selection.
    QImage image = render(*grid);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < SiteGridModel::kColumnCount; ++c) {
            if (rows[r].isRegister[0] == '\0' && c == 5)
                continue; // no status: nothing drawn in that cell
            expectInk(*grid, image, r, c, r == 5 ? kWhite : rows[r].colour);
        }
    }

    // Selecting the first row turns it white and gives the last its own colour back.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->siteModel().index(0, 1)).center());
    image = render(*grid);
    for (int c = 0; c < SiteGridModel::kColumnCount; ++c) {
        expectInk(*grid, image, 0, c, kWhite);
        expectInk(*grid, image, 5, c, kBlack);
    }
    EXPECT_EQ(list.currentRow(), 0);
}

TEST_F(SiteGridTest, TextOriginTruncatesTowardZero) {
    const struct {
        QRect cell;
        bool centred;
        int width, height;
        QPoint origin;
    } cases[] = {
        {QRect(0, 0, 56, 19), true, 7, 15, QPoint(24, 2)},       // (56-7)/2, (19-15)/2
        {QRect(100, 40, 56, 19), false, 7, 15, QPoint(105, 42)}, // five in from the left
        {QRect(0, 0, 56, 19), true, 70, 15, QPoint(-7, 2)},      // wider than the cell
        {QRect(0, 0, 56, 19), true, 71, 22, QPoint(-7, -1)},     // -15/2 and -3/2 toward zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteGridDelegate::TextOrigin(c.cell, c.centred, c.width, c.height), c.origin)
            << c.width << "x" << c.height;
}

TEST_F(SiteGridTest, LongTextsDrawnTrimmedAndCentredOnTheTrimmedValue) {
    addFullSite("已备案", "www.example.com", "10.0.0.1");
    addFullSite("已备案", "   www.example.com\r\n", "10.0.0.1 ");
    addFullSite("已备案", "x", "1");
    auto grid = showGrid();
    const QImage image = render(*grid);
    const auto cell = [&](int row, int column) {
        return grid->visualRect(grid->siteModel().index(row, column));
    };

    // The address with leading blanks starts where the one without them does: five pixels in.
    const int plain = FirstInkColumn(image, cell(0, 2));
    EXPECT_EQ(FirstInkColumn(image, cell(1, 2)), plain);
    EXPECT_GE(plain - cell(0, 2).left(), 5);
    EXPECT_LE(plain - cell(0, 2).left(), 7);

    // A trailing blank of a centred value does not move it: the width is measured without it.
    EXPECT_EQ(FirstInkColumn(image, cell(1, 6)), FirstInkColumn(image, cell(0, 6)));

    // The centred "1" of siteIP starts at (104 - width) / 2.
    const QFontMetrics metrics(grid->font());
    const int expected =
        cell(2, 6).left() + (104 - metrics.horizontalAdvance(QStringLiteral("1"))) / 2;
    EXPECT_NEAR(FirstInkColumn(image, cell(2, 6)), expected, 2);
}

TEST_F(SiteGridTest, Layout) {
    addFullSite("已备案");
    addFullSite("未备案");
    auto grid = showGrid();
    // The licence column is widened to hold a licence number with its suffix whole; the last
    // column fills the grid (see SiteGridLayoutTest).
    const int widths[] = {56, 146, 193, 0, 0, 70, 104, 100};
    for (int c = 0; c < 8; ++c) {
        if (widths[c] > 0) {
            EXPECT_EQ(grid->visualRect(grid->siteModel().index(0, c)).width(), widths[c]) << c;
        }
    }
    EXPECT_GE(grid->visualRect(grid->siteModel().index(0, 4)).width(), 119);
    // The sponsor column is widened for a company name of twelve characters.
    EXPECT_GE(grid->visualRect(grid->siteModel().index(0, 3)).width(), 12 * 12 + 10);
    EXPECT_EQ(grid->rowHeight(0), 20);
    EXPECT_EQ(grid->horizontalHeader()->height(), 16);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
    // The indicator column marks the current row.
    EXPECT_EQ(grid->siteModel().headerData(1, Qt::Vertical).toString(), QStringLiteral("▶"));
    EXPECT_EQ(grid->siteModel().headerData(0, Qt::Vertical).toString(), QString());

    // Keys in a read-only grid open no editor and change nothing.
    QTest::keyClick(grid.get(), Qt::Key_F2);
    QTest::keyClicks(grid.get(), QStringLiteral("abc"));
    EXPECT_EQ(list.state(), DatasetState::Browsing);
    EXPECT_EQ(list.value(1, SiteColumn::sitename), "示例网站");
}

TEST_F(SiteGridTest, ClicksMoveTheCursorExceptWhileTheListIsDetached) {
    for (int i = 0; i < 4; ++i)
        addFullSite("已备案");
    auto grid = showGrid();
    const auto centre = [&](int row) {
        return grid->visualRect(grid->siteModel().index(row, 1)).center();
    };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(list.currentRow(), 1);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(list.currentRow(), 2);

    list.moveTo(0);
    EXPECT_EQ(grid->currentIndex().row(), 0);

    list.DisableControls();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(3));
    EXPECT_EQ(list.currentRow(), 0);
    list.next();
    list.EnableControls();
    // Attached again, the grid shows where the cursor is.
    EXPECT_EQ(grid->currentIndex().row(), 1);
}

TEST_F(SiteGridTest, SiteAddressUrl) {
    const struct {
        const char* siteurl;
        const char* url; // nullptr: nothing is opened
    } cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"  example.com\r\n", "http://example.com"},
        {"example.com:8080/a?b=1", "http://example.com:8080/a?b=1"},
        {"localhost:8080", "http://localhost:8080"},
        {"HTTPS://example.com/x", "https://example.com/x"},
        {"http://例子.中国/", "http://例子.中国/"},
        {"", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file:/etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"mailto:a@example.com", nullptr},
        {"ftp://example.com/", nullptr},
        {"smb://server/share", nullptr},
        {"http://", nullptr},
    };
    for (const auto& c : cases) {
        const auto url = SiteAddressUrl(QString::fromUtf8(c.siteurl));
        if (!c.url) {
            EXPECT_FALSE(url.has_value()) << c.siteurl << " -> " << url->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.siteurl;
        EXPECT_EQ(*url, QUrl(QString::fromUtf8(c.url))) << c.siteurl;
    }
}

TEST_F(SiteGridTest, DoubleClickOpensTheSiteurlOfTheRowOrSaysWhyNot) {
    auto grid = showGrid();
    std::vector<QUrl> opened;
    bool browserStarts = true;
    grid->setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return browserStarts;
    });
    grid->DBGridEh1DblClick(); // an empty list: nothing
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(MessageBox::TakeShown().empty());

    addSite({{SiteColumn::sitename, "a"}, {SiteColumn::siteurl, "www.example.com"}});
    addSite({{SiteColumn::sitename, "b"}, {SiteColumn::siteurl, " file:///etc/passwd "}});
    addSite({{SiteColumn::sitename, "c"}});
    const auto doubleClick = [&](int row) {
        const QPoint centre = grid->visualRect(grid->siteModel().index(row, 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
        return MessageBox::TakeShown();
    };
    EXPECT_TRUE(doubleClick(0).empty());
    // Not a web address: never handed on, and the box says so.
    auto shown = doubleClick(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(shown[0].text, QStringLiteral("无法打开网页：file:///etc/passwd"));
    // No siteurl: no page, nothing to say.
    EXPECT_TRUE(doubleClick(2).empty());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.example.com")));

    // No browser takes the address: the box names it.
    browserStarts = false;
    shown = doubleClick(0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法打开网页：http://www.example.com"));
}

TEST_F(SiteGridTest, TheAccessibleTableHoldsOnlyTheShownRowsAndColumnsInTheirOrder) {
    addSite({{SiteColumn::sitename, "a"}, {SiteColumn::sitedesc, "a.example"}});
    addSite({{SiteColumn::sitename, "b"}, {SiteColumn::sitedesc, "b.example"}});
    addSite({{SiteColumn::sitename, "c"}, {SiteColumn::sitedesc, "c.example"}});
    auto grid = showGrid();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid.get());
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("网站列表"));
    const auto name = [](QAccessibleInterface* cell) {
        return cell != nullptr ? cell->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    // Every child is the cell its table position names, and knows its place.
    const auto consistent = [&] {
        const int across = cells->columnCount() + 1;
        EXPECT_EQ(table->childCount(), (cells->rowCount() + 1) * across);
        for (int row = 0; row < cells->rowCount(); ++row)
            for (int column = 0; column < cells->columnCount(); ++column) {
                QAccessibleInterface* cell = cells->cellAt(row, column);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(table->child((row + 1) * across + column + 1), cell);
                EXPECT_EQ(table->indexOfChild(cell), (row + 1) * across + column + 1);
                EXPECT_EQ(cell->tableCellInterface()->rowIndex(), row);
                EXPECT_EQ(cell->tableCellInterface()->columnIndex(), column);
                EXPECT_EQ(cell->parent(), table);
            }
    };

    EXPECT_EQ(cells->rowCount(), 3);
    EXPECT_EQ(cells->columnCount(), 9);
    EXPECT_EQ(name(cells->cellAt(1, 1)), QStringLiteral("b"));
    EXPECT_EQ(name(table->child(2)), QStringLiteral("网站名称")); // the titles' row
    consistent();

    // Only the first and last sites shown, the sponsor's column hidden and the address's moved
    // to the front.
    grid->showOnlySites({list.idAt(0), list.idAt(2)});
    QHeaderView* titles = grid->horizontalHeader();
    titles->setSectionHidden(3, true);
    titles->moveSection(titles->visualIndex(2), 0);
    EXPECT_EQ(cells->rowCount(), 2);
    EXPECT_EQ(cells->columnCount(), 8);
    EXPECT_EQ(name(cells->cellAt(1, 0)), QStringLiteral("c.example"));
    EXPECT_EQ(name(cells->cellAt(1, 2)), QStringLiteral("c"));
    EXPECT_EQ(cells->columnDescription(0), QStringLiteral("网站地址URL"));
    QStringList shownTitles;
    for (int column = 0; column < cells->columnCount(); ++column)
        shownTitles << name(table->child(column + 1));
    EXPECT_FALSE(shownTitles.contains(QStringLiteral("主办单位")));
    EXPECT_EQ(cells->cellAt(2, 0), nullptr);
    consistent();

    // The list changes under the filter: a new row is shown, the cells stay right.
    addSite({{SiteColumn::sitename, "d"}});
    EXPECT_EQ(cells->rowCount(), 3);
    EXPECT_EQ(name(cells->cellAt(2, 2)), QStringLiteral("d"));
    consistent();
    grid->showAllSites();
    EXPECT_EQ(cells->rowCount(), 4);
    EXPECT_EQ(name(cells->cellAt(1, 2)), QStringLiteral("b"));
    consistent();
}

TEST_F(SiteGridTest, ExportTakesTheVisibleColumnsInTheirOrder) {
    SiteGrid grid(list);
    const auto columns = grid.exportColumns();
    const auto& defaults = DefaultExportColumns();
    ASSERT_EQ(columns.size(), defaults.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].title, defaults[i].title);
        EXPECT_EQ(columns[i].field, defaults[i].field);
        EXPECT_EQ(columns[i].kind, defaults[i].kind);
    }

    QHeaderView* titles = grid.horizontalHeader();
    titles->moveSection(titles->visualIndex(8), 0); // checkdate first
    titles->setSectionHidden(3, true);              // sponsor hidden
    std::vector<std::string> fields;
    for (const auto& column : grid.exportColumns())
        fields.push_back(column.field);
    EXPECT_EQ(fields,
              (std::vector<std::string>{"checkdate", "id", "sitename", "sitedesc", "licence_no",
                                        "is_register", "siteIP", "siteAddr"}));
}

} // namespace
} // namespace ardentia::test
