// The site dialog on its own: its layout, its keys, the name box's byte limit and the home page
// label.
#include "DialogFixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ardentia::test {
namespace {

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST_F(SiteDialogTest, LayoutAndKeys) {
    TFrmSite_Edit& d = openAddDialog();
    EXPECT_EQ(d.windowTitle(), Q("网站信息编辑"));
    EXPECT_EQ(d.size(), QSize(412, 264));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()); // not resizable
    EXPECT_EQ(d.Label1->text(), Q("设置网站信息，网站名称、地址等信息（支持对网页）"));
    EXPECT_EQ(d.lbWebSite->text(), Q("https://ardentia.example/"));
    EXPECT_EQ(d.Label2->text(), Q("网站名称："));
    EXPECT_EQ(d.Label4->text(), Q("网站地址："));
    EXPECT_EQ(d.CheckBox1->text(), Q("连续新增网站"));
    EXPECT_FALSE(d.CheckBox1->isChecked());
    EXPECT_EQ(d.BtnSave->text(), Q("保存(&S)"));
    EXPECT_EQ(d.BtnClose->text(), Q("取消(&C)"));
    EXPECT_EQ(d.Shape1->geometry(), QRect(0, 0, 412, 65));
    EXPECT_EQ(d.DBEdit1->geometry(), QRect(96, 81, 273, 20));
    EXPECT_EQ(d.DBMemo1->geometry(), QRect(96, 120, 273, 73));
    EXPECT_EQ(d.BtnSave->geometry(), QRect(206, 220, 78, 28));
    EXPECT_EQ(d.BtnClose->geometry(), QRect(302, 220, 78, 28));
    EXPECT_EQ(d.Image2->geometry(), QRect(352, 17, 32, 32));

    // Neither Enter nor Esc presses a button or closes the dialog.
    type(d.DBEdit1, "名称");
    QTest::keyClick(d.DBEdit1, Qt::Key_Return);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(MessageBox::TakeShown().empty()); // no save was tried

    // The name box takes 255 bytes in GBK: 127 Chinese characters (254 bytes) and one letter.
    d.DBEdit1->clear();
    type(d.DBEdit1, std::string(130 * 3, 'x').c_str()); // fill past the limit in ASCII first
    EXPECT_EQ(d.DBEdit1->text().size(), 255);
    d.DBEdit1->clear();
    QString chinese;
    for (int i = 0; i < 130; ++i)
        chinese += Q("网");
    type(d.DBEdit1, chinese);
    EXPECT_EQ(d.DBEdit1->text().size(), 127);
    type(d.DBEdit1, "ab");
    EXPECT_EQ(d.DBEdit1->text().size(), 128);

    // The home page label: underlined under the mouse, opened by a click.
    std::vector<QUrl> opened;
    d.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(d.lbWebSite, &enter);
    EXPECT_TRUE(d.lbWebSite->font().underline());
    QTest::mouseClick(d.lbWebSite, Qt::LeftButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(d.lbWebSite, &leave);
    EXPECT_FALSE(d.lbWebSite->font().underline());
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(Q("https://ardentia.example/"))});

    QTest::mouseClick(d.BtnClose, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

} // namespace
} // namespace ardentia::test
