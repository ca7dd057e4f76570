// The file dialogs asked for real: the chosen file, a cancel, and no completion list left behind;
// their lists in Chinese, whole dates included, whatever the locale.
#include "app/FileDialogs.h"

#include "GuiFixture.h"
#include "app/ChineseFileModel.h"
#include "app/SiteListCommands.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace ardentia::test {
namespace {

// Runs action on the dialog once it is up.
void WhenShown(QFileDialog& dialog, std::function<void()> action) {
    // The timer is a child of the dialog, so it goes with it. It ticks every 10 ms in the event
    // loop that runs while Ask shows the dialog, and the action fires only once, on the first tick
    // that finds the dialog visible.
    auto* timer = new QTimer(&dialog);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&dialog, timer, action] {
        if (!dialog.isVisible())
            return;
        // Stopped before the action runs, so a second WhenShown on the same dialog, like the
        // cancel below, works through a timer of its own.
        timer->stop();
        action();
    });
    timer->start();
}

TEST(FileDialogsTest, ChosenFileCancelAndNoCompletionListLeftBehind) {
    GuiTempDir dir;
    WriteBytes(dir / "sites.txt", "a.example\n");
    const QString file = QString::fromStdString((dir / "sites.txt").string());
    QFileDialog dialog(nullptr, QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"));
    // Qt's own dialog, so its child widgets, such as "fileNameEdit" and "fileTypeCombo", exist for
    // findChild.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QString::fromStdString(dir.path().string()));

    QAbstractItemView* popup = nullptr;
    WhenShown(dialog, [&] {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(file);
        // The list of completions is up, as while the user types, when the dialog is accepted.
        QCompleter* completer = name->completer();
        ASSERT_NE(completer, nullptr);
        // The completion popup is shown before the accept so that the check after Ask can tell
        // whether Ask's return left it visible.
        completer->complete();
        popup = completer->popup();
        popup->show();
        static_cast<QDialog&>(dialog).accept(); // as the open button does
    });
    EXPECT_EQ(FileDialogs::Ask(dialog), file);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());

    // The same dialog is asked again; a reject must give an empty string rather than the file
    // accepted before.
    WhenShown(dialog, [&] { dialog.reject(); });
    EXPECT_EQ(FileDialogs::Ask(dialog), QString());
}

TEST(FileDialogsTest, ExportDialogGivesTheChosenFiltersExtension) {
    GuiTempDir dir;
    QFileDialog dialog(nullptr, QStringLiteral("请输入导出Excel文件名"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QString::fromStdString(dir.path().string()));
    // The xlsx filter comes preselected, as the next check expects.
    SetUpExportDialog(dialog);
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf16(kXlsxFilter));

    // Steps the type combo with arrow keys until the wanted index is current; the typed name
    // "sites" has no extension, so whatever suffix Ask returns comes from the chosen filter.
    const auto typeAndChoose = [&](int filter) {
        WhenShown(dialog, [&dialog, filter] {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(name, nullptr);
            ASSERT_NE(types, nullptr);
            ASSERT_EQ(types->count(), 2);
            name->setText(QStringLiteral("sites"));
            // As the user picks it with the keyboard.
            while (types->currentIndex() != filter)
                QTest::keyClick(types, types->currentIndex() < filter ? Qt::Key_Down : Qt::Key_Up);
            static_cast<QDialog&>(dialog).accept();
        });
        return FileDialogs::Ask(dialog);
    };
    const std::string xls = (dir / "sites.xls").string(), xlsx = (dir / "sites.xlsx").string();
    // Index 1 gives "sites.xls" and leaves the xls filter selected; the next call then walks up
    // from 1 to 0 and gets "sites.xlsx".
    EXPECT_EQ(typeAndChoose(1).toStdString(), xls);
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf16(kXlsFilter));
    EXPECT_EQ(typeAndChoose(0).toStdString(), xlsx);
}

TEST(FileDialogsTest, TypesDatesAndSizesAreShownInChinese) {
    GuiTempDir dir;
    WriteBytes(dir / "sites.txt", "a.example\n");
    std::filesystem::create_directory(dir / "lists");
    const QString folder = QString::fromStdString(dir.path().string());
    EXPECT_EQ(ChineseFileModel::TypeName(QFileInfo(folder + QStringLiteral("/lists"))),
              QStringLiteral("文件夹"));
    // The shared MIME database's own Chinese name, where the machine has it.
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                QStringLiteral("mime/text/plain.xml"))
             .isEmpty()) {
        // Only where the shared MIME data file is found, since the expected text comes from it.
        EXPECT_EQ(ChineseFileModel::TypeName(QFileInfo(folder + QStringLiteral("/sites.txt"))),
                  QStringLiteral("纯文本文档"));
    }
    const QDateTime time(QDate(2026, 12, 15), QTime(15, 47, 22));
    // The seconds are dropped, so 15:47:22 shows as 15:47, and an invalid QDateTime shows as an
    // empty string.
    EXPECT_EQ(ChineseFileModel::ShownDate(time), QStringLiteral("2026/12/15 15:47"));
    EXPECT_EQ(ChineseFileModel::ShownDate(QDateTime()), QString());
    // Below 1024 the size is whole bytes; 1536 is 1.5 × 1024, so "1.5 KB". KB is shown without a
    // decimal, while MB and TB keep one, as in "5.0 MB". 3LL makes the shift by 40 happen in 64
    // bits, which gives 3 TiB.
    const struct {
        qint64 bytes;
        const char* shown;
    } sizes[] = {{0, "0 字节"},        {1023, "1023 字节"},         {1536, "1.5 KB"},
                 {20 * 1024, "20 KB"}, {5 * 1024 * 1024, "5.0 MB"}, {3LL << 40, "3.0 TB"}};
    for (const auto& size : sizes)
        EXPECT_EQ(ChineseFileModel::ShownSize(size.bytes), QString::fromUtf8(size.shown));

    // In the dialog: the list's columns read so, and the date column holds a whole date.
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::AnyFile);
    MakeFileDialogChinese(dialog);
    // Detail view, so the tree view with its type and date columns is what lists the folder.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(folder);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* shown = list->model();
    // The folder is read in the background. This waits up to 5 s until its two entries,
    // "sites.txt" and "lists", are rows under the view's root.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->rowCount(list->rootIndex()) == 2; }, 5000));
    QStringList types, dates;
    for (int row = 0; row < 2; ++row) {
        // The indexes are taken from the view's own model under its root index, so each cell is
        // the text the list shows.
        types
            << shown->index(row, ChineseFileModel::TypeColumn, list->rootIndex()).data().toString();
        dates
            << shown->index(row, ChineseFileModel::DateColumn, list->rootIndex()).data().toString();
    }
    EXPECT_TRUE(types.contains(QStringLiteral("文件夹"))) << types.join(u'|').toStdString();
    // Both entries were made during the test, so each shown date must begin with today in the same
    // unpadded year/month/day form.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/M/d"));
    for (const QString& date : dates) {
        EXPECT_TRUE(date.startsWith(today)) << date.toStdString();
        // The date column must be at least as wide as its text, so the whole date fits without
        // being cut off.
        EXPECT_GE(list->header()->sectionSize(ChineseFileModel::DateColumn),
                  QFontMetrics(list->font()).horizontalAdvance(date));
    }
    // The Chinese locale is set on the dialog whatever the machine's own locale is.
    EXPECT_EQ(dialog.locale(), QLocale(QLocale::Chinese, QLocale::China));
    dialog.close();
}

} // namespace
} // namespace ardentia::test
