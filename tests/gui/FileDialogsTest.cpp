// The file dialogs asked for real: the chosen file, a cancel, and no completion list left behind.
#include "app/FileDialogs.h"

#include "GuiFixture.h"
#include "app/SiteListCommands.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace ardentia::test {
namespace {

// Runs action on the dialog once it is up.
void WhenShown(QFileDialog& dialog, std::function<void()> action) {
    auto* timer = new QTimer(&dialog);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&dialog, timer, action] {
        if (!dialog.isVisible())
            return;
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
        completer->complete();
        popup = completer->popup();
        popup->show();
        static_cast<QDialog&>(dialog).accept(); // as the open button does
    });
    EXPECT_EQ(FileDialogs::Ask(dialog), file);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());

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
    SetUpExportDialog(dialog);
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf16(kXlsxFilter));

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
    EXPECT_EQ(typeAndChoose(1).toStdString(), xls);
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf16(kXlsFilter));
    EXPECT_EQ(typeAndChoose(0).toStdString(), xlsx);
}

} // namespace
} // namespace ardentia::test
