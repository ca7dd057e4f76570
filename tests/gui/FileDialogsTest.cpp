// The file dialogs asked for real: the chosen file, a cancel, and no completion list left behind.
#include "app/FileDialogs.h"

#include "GuiFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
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

} // namespace
} // namespace ardentia::test
