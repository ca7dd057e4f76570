// Adding, editing and deleting sites, importing and exporting the list, driven through the
// window's buttons and the site dialog as a user would.
#include "WindowFixture.h"
#include "app/SiteListCommands.h"
#include "tests/support/XlsxReader.h"
#include "text/Gbk.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace ardentia::test {
namespace {

using Texts = std::vector<std::optional<std::string>>;

// Builds the expected text from UTF-8 bytes, so the comparisons with Chinese captions and names
// below match what the widgets and the model return.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Saves with the dialog's button, as the user clicks it.
void Save(TFrmSite_Edit& dialog) {
    // Goes through a mouse click on the button rather than a direct call, so whatever the button
    // is connected to runs just as it does for a user.
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
}

// The tests below show that this click drops a pending new record and any typed but unsaved edits.
void Cancel(TFrmSite_Edit& dialog) {
    QTest::mouseClick(dialog.BtnClose, Qt::LeftButton);
}

// Adds nothing to SiteWindowTest and only groups the site-list command tests under one name.
class SiteCommandsTest : public SiteWindowTest {};

TEST_F(SiteCommandsTest, AddStoresANewSiteNotYetChecked) {
    openWindow();
    seed({{SiteColumn::sitename, "旧网站"}, {SiteColumn::sitedesc, "old.example"}});
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    // The handler is set before the toolbar click because the dialog opens inside that click. The
    // checks after the click therefore see only what the save stored.
    onSiteDialog([this](TFrmSite_Edit& d) {
        EXPECT_EQ(list().state(), DatasetState::Inserting);
        EXPECT_EQ(model().rowCount(), 2); // the pending record shows as an empty last row
        EXPECT_TRUE(d.DBEdit1->text().isEmpty());
        type(d.DBEdit1, "示例网站");
        type(d.DBMemo1, "http://www.example.com/");
        Save(d);
        EXPECT_FALSE(d.isVisible());
    });
    click(window->ToolButton1);

    // columnInFile reads the stored table, not the grid, so these checks cover what was written:
    // rows in insertion order, the seeded row first.
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"旧网站", "示例网站"}));
    EXPECT_EQ(columnInFile(SiteColumn::sitedesc),
              (Texts{"old.example", "http://www.example.com/"}));
    // A new site gets its state text on save, while the result columns, such as is_register here,
    // stay null.
    EXPECT_EQ(columnInFile(SiteColumn::state)[1], "尚未检测");
    EXPECT_EQ(columnInFile(SiteColumn::is_register)[1], std::nullopt);
    // Shown at the end, current, and the list not reloaded.
    EXPECT_EQ(model().rowCount(), 2);
    EXPECT_EQ(model().data(model().index(1, 1)).toString(), Q("示例网站"));
    EXPECT_EQ(window->DBGridEh1->currentIndex().row(), 1);
    // No model reset means the new row reached the grid through its own insert, without the whole
    // list being reloaded.
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(SiteCommandsTest, ContinuousAddKeepsTheDialogOpenWithAFreshRecord) {
    openWindow();
    onSiteDialog([this](TFrmSite_Edit& d) {
        // Ticking the box switches to continuous add, so each save keeps the dialog open instead
        // of closing it.
        d.CheckBox1->click();
        const char* names[] = {"一", "二", "三"};
        for (const char* name : names) {
            type(d.DBEdit1, name);
            type(d.DBMemo1, (std::string(name) + ".example").c_str());
            Save(d);
            // An ASSERT inside the lambda only leaves the lambda, so a closed dialog stops the
            // loop without running the remaining cases.
            ASSERT_TRUE(d.isVisible());
            // A fresh pending record, its boxes empty, the name box ready for typing.
            EXPECT_EQ(list().state(), DatasetState::Inserting);
            EXPECT_TRUE(d.DBEdit1->text().isEmpty());
            EXPECT_TRUE(d.DBMemo1->toPlainText().isEmpty());
            EXPECT_EQ(d.focusWidget(), d.DBEdit1);
        }
        // Four rows: the three saved sites plus the fresh pending record that the last save
        // opened.
        EXPECT_EQ(model().rowCount(), 4);
        Cancel(d);
    });
    click(window->ToolButton1);

    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"一", "二", "三"}));
    // Each site added in continuous mode gets the same not-yet-checked state as a single add.
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测", "尚未检测", "尚未检测"}));
    // The fresh record offered after the last save is dropped with the dialog.
    EXPECT_EQ(list().recordCount(), 3);
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(list().state(), DatasetState::Browsing);
}

// The name is checked before the address, and text made only of blanks counts as empty, so "   "
// fails like "".
TEST_F(SiteCommandsTest, SaveAsksForTheNameFirstThenTheAddress) {
    openWindow();
    const struct {
        const char* name;
        const char* address;
        const char* message;
    } cases[] = {
        {"", "", "请填写网站名称，否则系统无法保存数据！"},
        {"   ", "a.example", "请填写网站名称，否则系统无法保存数据！"},
        {"名称", "", "请填写网站地址，否则系统无法保存数据！"},
        {"名称", "   ", "请填写网站地址，否则系统无法保存数据！"},
    };
    onSiteDialog([&](TFrmSite_Edit& d) {
        for (const auto& c : cases) {
            // Both boxes are cleared first, so each case starts from empty text and does not add
            // to the previous case's typing.
            d.DBEdit1->clear();
            d.DBMemo1->clear();
            type(d.DBEdit1, c.name);
            type(d.DBMemo1, c.address);
            Save(d);
            // TakeShown empties the record of shown boxes, so each case sees exactly its own
            // message, and a second box would fail the count.
            const auto shown = MessageBox::TakeShown();
            ASSERT_EQ(shown.size(), 1u) << c.name << "|" << c.address;
            EXPECT_EQ(shown[0].text, Q(c.message));
            EXPECT_EQ(shown[0].caption, Q("提示信息"));
            EXPECT_EQ(shown[0].icon, QMessageBox::Information);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(list().state(), DatasetState::Inserting);
        }
        // What was typed before the cancel is not kept either.
        Cancel(d);
    });
    // After the cancel the pending record is gone, so neither the file nor the grid holds a row.
    click(window->ToolButton1);
    EXPECT_TRUE(columnInFile(SiteColumn::sitename).empty());
    EXPECT_EQ(model().rowCount(), 0);
}

TEST_F(SiteCommandsTest, EditSavesTheAddressKeepsTheResultsAndReloads) {
    openWindow();
    seed({{SiteColumn::sitename, "甲"}, {SiteColumn::sitedesc, "a.example"}});
    seed({{SiteColumn::sitename, "乙"},
          {SiteColumn::sitedesc, "b.example"},
          {SiteColumn::state, "已经检查"},
          {SiteColumn::sponsor, "乙公司"},
          {SiteColumn::is_register, "已备案"}});
    // The user picks the second row in the grid.
    QTest::mouseClick(window->DBGridEh1->viewport(), Qt::LeftButton, {},
                      window->DBGridEh1->visualRect(model().index(1, 1)).center());
    // The spy starts after the row click, so it counts only the resets caused by the edit.
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    onSiteDialog([](TFrmSite_Edit& d) {
        EXPECT_EQ(d.DBEdit1->text(), Q("乙"));
        EXPECT_EQ(d.DBMemo1->toPlainText(), Q("b.example"));
        // Selecting all the text first makes the typing replace the address instead of adding to
        // it.
        d.DBMemo1->selectAll();
        type(d.DBMemo1, "www.b.example");
        Save(d);
    });
    click(window->ToolButton2);

    EXPECT_EQ(columnInFile(SiteColumn::sitedesc), (Texts{"a.example", "www.b.example"}));
    // Editing touches only the name and address, so the stored check results of the second site
    // survive the save.
    EXPECT_EQ(columnInFile(SiteColumn::state)[1], "已经检查");
    EXPECT_EQ(columnInFile(SiteColumn::sponsor)[1], "乙公司");
    EXPECT_EQ(columnInFile(SiteColumn::is_register)[1], "已备案");
    // A reload resets the model and puts the cursor back on the first row, which is why the row
    // checked below is 0 and not 1.
    EXPECT_GE(resets.count(), 1);
    EXPECT_EQ(window->DBGridEh1->currentIndex().row(), 0); // reloaded: the first row is current
}

TEST_F(SiteCommandsTest, EditCancelledStoresNothing) {
    openWindow();
    seed({{SiteColumn::sitename, "甲"},
          {SiteColumn::sitedesc, "a.example"},
          {SiteColumn::state, "尚未检测"}});
    onSiteDialog([](TFrmSite_Edit& d) {
        d.DBEdit1->selectAll();
        type(d.DBEdit1, "新名字");
        QTest::mouseClick(d.DBMemo1, Qt::LeftButton); // the name box loses the focus
        // The focus change may pass the typed name towards the record, but the cancel still drops
        // it: neither the file nor the grid keeps it.
        Cancel(d);
    });
    click(window->ToolButton2);
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"甲"}));
    // Column 1 of the grid holds the site name.
    EXPECT_EQ(model().data(model().index(0, 1)).toString(), Q("甲"));
}

// The seeded record has no state, and saving it unchanged through Edit fills that state in.
TEST_F(SiteCommandsTest, EditOfARecordWithoutStateStoresNotYetChecked) {
    openWindow();
    seed({{SiteColumn::sitename, "甲"}, {SiteColumn::sitedesc, "a.example"}});
    onSiteDialog([this](TFrmSite_Edit& d) {
        // Editing does not put the list into the inserting state, unlike Add.
        EXPECT_EQ(list().state(), DatasetState::Browsing);
        Save(d);
    });
    click(window->ToolButton2);
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测"}));
    // The seeded name and address are both present, so the save shows no message.
    EXPECT_TRUE(MessageBox::TakeShown().empty());
}

TEST_F(SiteCommandsTest, DeleteAsksAndDeletesOnlyOnOk) {
    openWindow();
    click(window->ToolButton4); // an empty list: no question
    EXPECT_TRUE(MessageBox::TakeShown().empty());

    seed({{SiteColumn::sitename, "甲"}});
    seed({{SiteColumn::sitename, "乙"}});
    seed({{SiteColumn::sitename, "丙"}});
    // The click makes the second row, 乙, current, so that row is the one the delete question
    // refers to.
    QTest::mouseClick(window->DBGridEh1->viewport(), Qt::LeftButton, {},
                      window->DBGridEh1->visualRect(model().index(1, 1)).center());

    // Each queued answer is taken by the next message box, here the delete question, so this
    // delete is cancelled.
    MessageBox::QueueAnswer(QMessageBox::Cancel);
    click(window->ToolButton4);
    auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, Q("删除网站"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(shown[0].text, Q("您真的要删除当前网站记录吗？"));
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"甲", "乙", "丙"}));

    MessageBox::QueueAnswer(QMessageBox::Ok);
    click(window->ToolButton4);
    EXPECT_EQ(MessageBox::TakeShown().size(), 1u);
    // Only the current row, 乙, is removed, and the order of the others is kept.
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"甲", "丙"}));
    EXPECT_EQ(model().rowCount(), 2);
    // The neighbour takes the deleted row's place as the current row.
    EXPECT_EQ(window->DBGridEh1->currentIndex().row(), 1);
    EXPECT_EQ(model().data(model().index(1, 1)).toString(), Q("丙"));
}

TEST_F(SiteCommandsTest, AddWithoutADatabaseDoesNothing) {
    // Removing this file from the test folder makes the window open without its database.
    std::filesystem::remove(dir / "SiteDB.dll");
    openWindow();
    // The missing database is reported once, when the window first shows, and not again by each
    // command.
    EXPECT_EQ(MessageBox::TakeShown().size(), 1u); // the missing file, at the first showing
    bool shown = false;
    onSiteDialog([&](TFrmSite_Edit& d) {
        shown = true;
        Cancel(d);
    });
    // Add, Edit and Delete do nothing at all here: no dialog opens and no further message is
    // shown.
    click(window->ToolButton1);
    click(window->ToolButton2);
    click(window->ToolButton4);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(MessageBox::TakeShown().empty());
}

TEST_F(SiteCommandsTest, ImportThroughTheDialog) {
    openWindow();
    seed({{SiteColumn::sitename, "已有"}});
    const auto file = dir / "sites.txt";
    // The file mixes CRLF and LF line ends, an empty line, leading blanks and GBK-encoded text,
    // ending with a newline.
    WriteBytes(file, "www.a.example\r\n\r\n  " + Utf8ToGbk("中文.example") + "\nb.example\n");
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

    // An empty answer stands for a cancelled file dialog, so no records are appended.
    FileDialogs::QueueAnswer(QString()); // cancelled: nothing
    click(window->ToolButton5);
    EXPECT_EQ(list().recordCount(), 1);

    FileDialogs::QueueAnswer(QString::fromStdString(file.string()));
    click(window->ToolButton5);
    // Both file dialogs are recorded, the cancelled one included, so the real import is entry 1.
    const auto asked = FileDialogs::TakeAsked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].mode, QFileDialog::AcceptOpen);

    // Traced: null for the seeded row, then four lines: the CR is dropped, the empty line stays as
    // "", the blanks are kept, the GBK is decoded, and the final newline adds no record.
    EXPECT_EQ(columnInFile(SiteColumn::sitedesc),
              (Texts{std::nullopt, "www.a.example", "", "  中文.example", "b.example"}));
    EXPECT_EQ(columnInFile(SiteColumn::state)[3], "尚未检测");
    // One redraw for the whole import, and the last new site current.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model().rowCount(), 5);
    EXPECT_EQ(window->DBGridEh1->currentIndex().row(), 4);
    // The grid shows the address without its leading blanks; the table keeps them.
    EXPECT_EQ(model().data(model().index(3, 2)).toString(), Q("中文.example"));

    // A file that cannot be read: its message, nothing appended.
    FileDialogs::QueueAnswer(QString::fromStdString((dir / "missing.txt").string()));
    // An unreadable path gives a Critical box that names the file, and the record count stays at
    // five.
    click(window->ToolButton5);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.contains(Q("missing.txt"))) << shown[0].text.toStdString();
    EXPECT_EQ(list().recordCount(), 5);
}

// The first CSV line is a header and is not imported. Addresses are compared without regard to
// case, and repeats within the file also count.
TEST_F(SiteCommandsTest, ImportAsksAboutSitesAlreadyListed) {
    openWindow();
    seed({{SiteColumn::sitename, "已有"}, {SiteColumn::sitedesc, "a.example"}});
    const auto file = dir / "sites.csv";
    // Traced: A.example matches the listed a.example, and 丙's b.example repeats 乙's, so two sites
    // are counted and the first b.example is kept.
    WriteBytes(file, "名称,网址\n甲,A.example\n乙,b.example\n丙,b.example\n");
    // The question answer is queued before the file name, since each queue is read by its own kind
    // of dialog. Each import expects exactly one question.
    const auto import = [&](QMessageBox::StandardButton answer) {
        MessageBox::QueueAnswer(answer);
        FileDialogs::QueueAnswer(QString::fromStdString(file.string()));
        click(window->ToolButton5);
        const auto shown = MessageBox::TakeShown();
        EXPECT_EQ(shown.size(), 1u);
        if (!shown.empty()) {
            EXPECT_EQ(shown[0].text, Q("文件中有 2 个网站已在列表中，是否跳过？"));
            EXPECT_EQ(shown[0].icon, QMessageBox::Question);
        }
    };

    import(QMessageBox::Cancel); // nothing
    EXPECT_EQ(columnInFile(SiteColumn::sitedesc), (Texts{"a.example"}));

    import(QMessageBox::Yes); // the duplicates skipped
    EXPECT_EQ(columnInFile(SiteColumn::sitedesc), (Texts{"a.example", "b.example"}));
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (Texts{"已有", "乙"}));
    EXPECT_EQ(columnInFile(SiteColumn::state)[1], "尚未检测");

    // Again two duplicates are counted: C.example repeats c.example within the file, and a.example
    // is already listed.
    WriteBytes(file, "名称,网址\n丁,c.example\n戊,C.example\n己,a.example\n");
    import(QMessageBox::No); // all of them
    // With No, every row is appended with its address as written, so the case and the repeated
    // a.example are kept.
    EXPECT_EQ(columnInFile(SiteColumn::sitedesc),
              (Texts{"a.example", "b.example", "c.example", "C.example", "a.example"}));
}

// The cells of a BIFF stream: row, column and text (LABEL, as UTF-8) or "#n" (RK) or "" (BLANK).
std::map<std::pair<int, int>, std::string> BiffCells(const std::string& bytes) {
    // Each BIFF record starts with a 2-byte type and a 2-byte length. Only LABEL, RK and BLANK
    // records are read, keyed by their row and column.
    std::map<std::pair<int, int>, std::string> cells;
    // Reads a little-endian 16-bit value starting at the given byte.
    const auto word = [&](std::size_t at) {
        return int(static_cast<unsigned char>(bytes[at]) |
                   (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    // The loop stops once fewer than 4 bytes remain for a record header.
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const int type = word(at);
        const int length = word(at + 2);
        const std::size_t data = at + 4;
        // A LABEL's text length is at offset 6 and its GBK bytes start at offset 8. An RK keeps
        // the low word of its value without the two flag bits, so an integer 1 stored as 6 reads
        // as "#1".
        if (type == 0x0204)
            cells[{word(data), word(data + 2)}] = GbkToUtf8(bytes.substr(data + 8, word(data + 6)));
        else if (type == 0x027E)
            cells[{word(data), word(data + 2)}] = "#" + std::to_string(word(data + 6) >> 2);
        else if (type == 0x0201)
            cells[{word(data), word(data + 2)}] = "";
        // Moving on by the record's length skips every record type not read above.
        at = data + length;
    }
    return cells;
}

TEST_F(SiteCommandsTest, ExportThroughTheDialogWritesTheVisibleColumnsInOrder) {
    openWindow();
    seed({{SiteColumn::sitename, "甲"},
          {SiteColumn::sitedesc, " a.example\r\n"},
          {SiteColumn::is_register, "已备案"}});
    seed({{SiteColumn::sitename, "乙"}});
    QHeaderView* titles = window->DBGridEh1->horizontalHeader();
    // The visual order moves 是否备案 to the front, and the hidden 主办单位 column must be left out of the
    // export.
    titles->moveSection(titles->visualIndex(5), 0); // 是否备案 first
    titles->setSectionHidden(3, true);              // 主办单位 hidden
    // The cursor is moved to row 1 so the check at the end can show the export puts it back.
    list().moveTo(1);

    const auto file = dir / "list.xls";
    // The existing file is overwritten by the export.
    WriteBytes(file, "an older file");
    FileDialogs::QueueAnswer(QString::fromStdString(file.string()));
    click(window->ToolButton13);
    const auto asked = FileDialogs::TakeAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, QFileDialog::AcceptSave);
    // The xlsx filter comes first in the dialog's list of filters.
    EXPECT_EQ(asked[0].nameFilters,
              (QStringList{Q("Excel 工作簿 (*.xlsx)"), Q("Excel 97-2003 工作簿 (*.xls)")}));

    const auto cells = BiffCells(ReadBytes(file));
    const char* header[] = {"是否备案",      "序号",   "网站名称",   "网站地址URL",
                            "备案/许可证号", "IP地址", "IP所在位置", "上次检查日期"};
    // The header follows the visual order of the grid. No cell in column 8 means the hidden column
    // added no title.
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(cells.at({0, c}), header[c]) << c;
    EXPECT_EQ(cells.count({0, 8}), 0u);
    EXPECT_EQ(cells.at({1, 0}), "已备案");
    EXPECT_EQ(cells.at({1, 2}), "甲");
    EXPECT_EQ(cells.at({1, 3}), " a.example\r\n"); // stored text, not trimmed
    EXPECT_EQ(cells.at({2, 0}), "");               // no value: BLANK
    EXPECT_EQ(cells.at({2, 2}), "乙");
    // Only two data rows are written, so row 3 has no cells.
    EXPECT_EQ(cells.count({3, 0}), 0u);
    EXPECT_EQ(list().currentRow(), 1); // the cursor is where it was

    // A cancelled save dialog writes nothing and leaves the file's bytes unchanged.
    FileDialogs::QueueAnswer(QString()); // cancelled: the file stays as it is
    const auto before = ReadBytes(file);
    click(window->ToolButton13);
    EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(SiteCommandsTest, ExportFormatFollowsTheFilterOrTheName) {
    openWindow();
    seed({{SiteColumn::sitename, "甲"}, {SiteColumn::sitedesc, "a.example"}});
    QHeaderView* titles = window->DBGridEh1->horizontalHeader();
    // The 网站名称 section is widened so the xlsx width check compares against a width that is not the
    // default.
    titles->resizeSection(titles->logicalIndex(1), 240); // 网站名称 wider than by default

    const QString xlsx = Q("Excel 工作簿 (*.xlsx)"), xls = Q("Excel 97-2003 工作簿 (*.xls)");
    struct Case {
        const char* typed;
        QString filter;
        const char* written;
        bool workbook;
    } cases[] = {
        {"list", xlsx, "list.xlsx", true}, // a name without extension gets the filter's
        {"list", xls, "list.xls", false},
        {"list.2024", xls, "list.2024.xls", false}, // not one of the two: the filter's is added
        {"named.XLS", xlsx, "named.XLS", false},    // the name's own extension decides
        {"named.xlsx", xls, "named.xlsx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The second argument is the filter chosen in the dialog, which decides the format only
        // when the name has no xls or xlsx extension.
        FileDialogs::QueueAnswer(QString::fromStdString((dir / c.typed).string()), c.filter);
        click(window->ToolButton13);
        EXPECT_TRUE(MessageBox::TakeShown().empty());
        const auto file = dir / c.written;
        ASSERT_TRUE(std::filesystem::exists(file));
        if (c.workbook) {
            // The stored width is in character units, and the test converts it back to pixels,
            // allowing 7 pixels either way for rounding.
            const auto sheet = ReadXlsx(file);
            EXPECT_EQ(sheet.cell(0, 1)->text, "网站名称");
            EXPECT_EQ(sheet.cell(1, 1)->text, "甲");
            // The column as wide as the grid shows it.
            EXPECT_NEAR(sheet.widths.at(1) * 7 + 5, titles->sectionSize(titles->logicalIndex(1)),
                        7);
        } else {
            // The cell is read from the BIFF stream, whose row 1, column 1 holds the name.
            EXPECT_EQ(BiffCells(ReadBytes(file)).at({1, 1}), "甲");
        }
    }
    // Every case opened the save dialog exactly once.
    EXPECT_EQ(FileDialogs::TakeAsked().size(), std::size(cases));

    // A failed export says why and leaves the earlier file alone.
    const auto folder = dir / "folder.xlsx";
    // The folder's name ends in .xlsx, so the export accepts it as an xlsx file and the failure
    // happens only when it writes.
    std::filesystem::create_directory(folder);
    FileDialogs::QueueAnswer(QString::fromStdString(folder.string()), xlsx);
    click(window->ToolButton13);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.contains(Q("这是一个文件夹"))) << shown[0].text.toStdString();
}

// Runs the name-and-filter choice without the window. Extensions are compared without regard to
// case, and a filter it does not recognise, such as "*", falls back to xlsx.
TEST(ChooseExport, NameAndFilter) {
    const QString xlsx = Q("Excel 工作簿 (*.xlsx)"), xls = Q("Excel 97-2003 工作簿 (*.xls)");
    struct Case {
        QString file, filter, chosen;
        ExportFormat format;
    } cases[] = {
        {Q("/d/a"), xlsx, Q("/d/a.xlsx"), ExportFormat::Xlsx},
        {Q("/d/a"), xls, Q("/d/a.xls"), ExportFormat::Xls},
        {Q("/d/a.txt"), xls, Q("/d/a.txt.xls"), ExportFormat::Xls},
        {Q("/d/a.Xlsx"), xls, Q("/d/a.Xlsx"), ExportFormat::Xlsx},
        {Q("/d/a.xls"), xlsx, Q("/d/a.xls"), ExportFormat::Xls},
        {Q("/d/a"), Q("*"), Q("/d/a.xlsx"), ExportFormat::Xlsx},
    };
    for (const Case& c : cases) {
        // Traced: "/d/a.txt" with the xls filter keeps ".txt" and adds ".xls", since only xls or
        // xlsx count as an export extension.
        const ExportChoice choice = ChooseExport(c.file, c.filter);
        EXPECT_EQ(choice.file, c.chosen) << c.file.toStdString();
        EXPECT_EQ(choice.format, c.format) << c.file.toStdString();
    }
}

} // namespace
} // namespace ardentia::test
