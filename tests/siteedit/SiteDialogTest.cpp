// The site dialog on its own: its layout, its keys, the name box's byte limit, the home page label,
// and texts that come into the boxes without key presses.
#include "DialogFixture.h"
#include "shell/LinkLabel.h"
#include "siteedit/GbkLengthValidator.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ardentia::test {
namespace {

// Turns UTF-8 source literals into QString, so the Chinese expected texts compare correctly.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST_F(SiteDialogTest, LayoutAndKeys) {
    TFrmSite_Edit& d = openAddDialog();
    EXPECT_EQ(d.windowTitle(), Q("网站信息编辑"));
    // Minimum and maximum sizes are equal, so the dialog cannot be resized. The geometries below
    // are exact pixel values, and any layout change must update them.
    EXPECT_EQ(d.size(), QSize(412, 264));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()); // not resizable
    EXPECT_EQ(d.Label1->text(), Q("设置网站信息，网站名称、地址等信息（支持对网页）"));
    EXPECT_EQ(d.lbWebSite->text(), Q("Ardentia"));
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
    // Return goes to the name box and Escape to the dialog itself: neither triggers a default
    // button nor rejects.
    QTest::keyClick(d.DBEdit1, Qt::Key_Return);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(MessageBox::TakeShown().empty()); // no save was tried

    // The name box takes 255 bytes in GBK: 127 Chinese characters (254 bytes) and one letter.
    d.DBEdit1->clear();
    // 390 ASCII letters are typed at one byte each, so the box stops at 255.
    type(d.DBEdit1, std::string(130 * 3, 'x').c_str()); // fill past the limit in ASCII first
    EXPECT_EQ(d.DBEdit1->text().size(), 255);
    d.DBEdit1->clear();
    QString chinese;
    for (int i = 0; i < 130; ++i)
        chinese += Q("网");
    type(d.DBEdit1, chinese);
    // 130 characters typed, but only 127 (254 bytes) are taken; a 128th would make 256.
    EXPECT_EQ(d.DBEdit1->text().size(), 127);
    type(d.DBEdit1, "ab");
    // "a" brings the total to exactly 255 bytes and "b" is refused, so the length goes from 127 to
    // 128, not 129.
    EXPECT_EQ(d.DBEdit1->text().size(), 128);

    // The home page label: underlined under the mouse, opened by a click.
    std::vector<QUrl> opened;
    // Stands in for the desktop opener; returning true means a browser took the address.
    d.setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // Offscreen there is no real pointer movement, so Enter and Leave are sent directly to the
    // label.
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

// A web address and an existing local file are handed to the opener as given. A file URL whose
// file is missing never reaches the opener; instead one message box names the file by its local
// path, not by its URL.
TEST_F(SiteDialogTest, HeaderLinkOpensTheHomePageOrSaysTheAboutPageIsMissing) {
    WriteBytes(dir / "about.html", "<html></html>");
    const QString about =
        QUrl::fromLocalFile(QString::fromStdString((dir / "about.html").string())).toString();
    // The "gone" directory is never created, so this file cannot exist.
    const QString missing =
        QUrl::fromLocalFile(QString::fromStdString((dir / "gone" / "about.html").string()))
            .toString();
    const struct {
        QString homePage;
        bool opened;
    } cases[] = {
        {Q("https://ardentia.example/"), true},
        {about, true},
        {missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.homePage.toStdString());
        // Each openDialog replaces the previous dialog, since assigning the new unique_ptr
        // destroys the old one.
        TFrmSite_Edit& d = openDialog(c.homePage);
        EXPECT_EQ(d.lbWebSite->text(), Q("Ardentia")); // a short link text, whatever the address
        // The label text is fixed, and the full address is carried by the tooltip.
        EXPECT_EQ(d.lbWebSite->toolTip(), c.homePage);
        std::vector<QUrl> opened;
        d.setUrlOpener([&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        QTest::mouseClick(d.lbWebSite, Qt::LeftButton);
        const auto shown = MessageBox::TakeShown();
        if (c.opened) {
            EXPECT_EQ(opened, std::vector<QUrl>{QUrl(c.homePage)});
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_TRUE(opened.empty());
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, Q("提示信息"));
            EXPECT_EQ(shown[0].text,
                      Q("关于页面文件不存在：") +
                          QString::fromStdString((dir / "gone" / "about.html").string()));
        }
    }
}

// Accessible names come from the labels without their trailing full-width colon. The link is
// exposed as a Link with a press action.
TEST_F(SiteDialogTest, BoxesAreNamedByTheirLabelsAndTheLinkWorksFromKeysAndScreenReaders) {
    TFrmSite_Edit& d = openDialog();
    const struct {
        QWidget* box;
        QString name;
        QAccessible::Role role;
    } boxes[] = {
        {d.DBEdit1, Q("网站名称"), QAccessible::EditableText},
        {d.DBMemo1, Q("网站地址"), QAccessible::EditableText},
        {d.lbWebSite, Q("Ardentia"), QAccessible::Link},
    };
    for (const auto& b : boxes) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(b.box);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), b.name);
        EXPECT_EQ(accessible->role(), b.role) << b.name.toStdString();
    }
    // The dialog opens in the name box; the link comes after the buttons.
    EXPECT_EQ(d.focusWidget(), d.DBEdit1);
    d.BtnClose->setFocus();
    // Tab from the Cancel button lands on the link, so the link follows both buttons in the tab
    // order.
    QTest::keyClick(d.BtnClose, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d.lbWebSite);

    std::vector<QUrl> opened;
    // Captured by reference, so changing it later changes what the opener reports.
    bool browserStarts = true;
    d.setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return browserStarts;
    });
    // Return, Space and the accessible press action each open the page once, giving three
    // identical entries.
    QTest::keyClick(d.lbWebSite, Qt::Key_Return);
    QTest::keyClick(d.lbWebSite, Qt::Key_Space);
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(d.lbWebSite);
    ASSERT_NE(link->actionInterface(), nullptr);
    // Press must be the first of the link's action names.
    EXPECT_EQ(link->actionInterface()->actionNames().value(0),
              QAccessibleActionInterface::pressAction());
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, std::vector<QUrl>(3, QUrl(Q("https://ardentia.example/"))));
    EXPECT_TRUE(MessageBox::TakeShown().empty());

    // No browser takes it: the box names the page.
    browserStarts = false;
    QTest::keyClick(d.lbWebSite, Qt::Key_Return);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, Q("无法打开网页：https://ardentia.example/"));
}

// The ways a text reaches the name box without a key press.
struct WayIn {
    const char* name;
    std::function<void(QLineEdit*, const QString&)> put;
};

// Four ways that skip key presses. By the comment further down, paste and accessible value go
// through the box's validator, while setText and accessible insertText do not.
const WayIn kWaysIn[] = {
    {"setText", [](QLineEdit* box, const QString& text) { box->setText(text); }},
    {"accessible insertText",
     [](QLineEdit* box, const QString& text) {
         QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
         // A failed ASSERT here returns only from this lambda; the test itself carries on.
         ASSERT_TRUE(accessible && accessible->editableTextInterface());
         accessible->editableTextInterface()->insertText(0, text);
     }},
    {"accessible value",
     [](QLineEdit* box, const QString& text) {
         QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
         ASSERT_TRUE(accessible);
         accessible->setText(QAccessible::Value, text);
     }},
    {"paste",
     [](QLineEdit* box, const QString& text) {
         // Uses the shared system clipboard, overwriting whatever it held.
         QGuiApplication::clipboard()->setText(text);
         box->paste();
     }},
};

TEST_F(SiteDialogTest, TextPutInWithoutKeysIsWrittenOnFocusOutAndSaved) {
    // Every pass saves into the same list, so the file's name column grows by one row per way. The
    // whole column is compared each time.
    std::vector<std::optional<std::string>> names;
    for (const WayIn& way : kWaysIn) {
        SCOPED_TRACE(way.name);
        TFrmSite_Edit& d = openAddDialog();
        const QString name = Q("示例网站 ") + QString::fromUtf8(way.name);
        d.DBEdit1->setFocus();
        way.put(d.DBEdit1, name);
        EXPECT_EQ(d.DBEdit1->text(), name);
        d.DBMemo1->setFocus(); // the name box loses the focus: its text goes into the record
        EXPECT_EQ(list.fieldText(SiteColumn::sitename), name.toStdString());
        d.DBMemo1->setPlainText(Q("www.example.com"));
        // The memo losing focus writes the address into the record, just as the name box did.
        d.DBEdit1->setFocus();
        EXPECT_EQ(list.fieldText(SiteColumn::sitedesc), "www.example.com");

        d.DBMemo1->setPlainText(Q("www.example.cn")); // written by the save, with the focus inside
        QTest::mouseClick(d.BtnSave, Qt::LeftButton);
        EXPECT_TRUE(MessageBox::TakeShown().empty());
        EXPECT_FALSE(d.isVisible());
        names.push_back(name.toStdString());
        // The file holds one name per way saved so far, in save order.
        EXPECT_EQ(columnInFile(SiteColumn::sitename), names);
        EXPECT_EQ(columnInFile(SiteColumn::sitedesc).back(), "www.example.cn");
    }
}

// Setting the text without keys must still switch the record from browsing to editing. The save
// then changes only the name and leaves the state column as it was.
TEST_F(SiteDialogTest, EditTakesANameSetWithoutKeys) {
    addSite({{SiteColumn::sitename, "甲"},
             {SiteColumn::sitedesc, "a.example"},
             {SiteColumn::state, "已经检查"}});
    TFrmSite_Edit& d = openDialog();
    EXPECT_EQ(list.state(), DatasetState::Browsing);
    d.DBEdit1->setText(Q("乙"));
    EXPECT_EQ(list.state(), DatasetState::Editing);
    QTest::mouseClick(d.BtnSave, Qt::LeftButton);
    EXPECT_EQ(columnInFile(SiteColumn::sitename), (std::vector<std::optional<std::string>>{"乙"}));
    EXPECT_EQ(columnInFile(SiteColumn::state)[0], "已经检查");
}

// Worked cuts: 130 two-byte characters keep 127 (254 bytes, since a 128th would make 256). With a
// letter in front, 1 + 127 × 2 = 255. 300 letters keep 255. 254 letters plus one more character
// come to exactly 255 and are kept whole.
TEST_F(SiteDialogTest, OverLongNamePutInWithoutKeysIsCutToTheLimit) {
    const QString wang = Q("网");
    const struct {
        const char* what;
        QString text;
        QString stored; // 255 bytes at most in GBK, cut between characters
    } cases[] = {
        {"double-byte, the last half dropped", wang.repeated(130), wang.repeated(127)},
        {"one letter first: exactly 255", Q("a") + wang.repeated(130), Q("a") + wang.repeated(127)},
        {"single bytes", QString(300, QLatin1Char('x')), QString(255, QLatin1Char('x'))},
        {"at the limit: kept whole", QString(254, QLatin1Char('x')) + Q("€"),
         QString(254, QLatin1Char('x')) + Q("€")},
    };
    // The ways past the box's validator (which refuses a paste or a value that is too long).
    const WayIn* unchecked[] = {&kWaysIn[0], &kWaysIn[1]};
    // Each save adds one row, so the expected row count rises by one per case and way.
    std::size_t records = 0;
    for (const auto& c : cases) {
        for (const WayIn* way : unchecked) {
            SCOPED_TRACE(std::string(c.what) + " / " + way->name);
            TFrmSite_Edit& d = openAddDialog();
            way->put(d.DBEdit1, c.text);
            d.DBMemo1->setPlainText(Q("www.example.com"));
            QTest::mouseClick(d.BtnSave, Qt::LeftButton);
            EXPECT_TRUE(MessageBox::TakeShown().empty());
            const auto names = columnInFile(SiteColumn::sitename);
            ASSERT_EQ(names.size(), ++records);
            ASSERT_TRUE(names.back().has_value());
            const QString name = QString::fromStdString(*names.back());
            // Byte lengths are compared first so a failure shows how far off the cut was. The
            // string comparison then checks that the cut fell between characters.
            EXPECT_EQ(GbkLength(name), GbkLength(c.stored));
            EXPECT_TRUE(name == c.stored) << "stored " << name.size() << " characters";
            EXPECT_LE(GbkLength(c.stored), TFrmSite_Edit::kNameMaxBytes);
        }
    }
    // The box shows what was written.
    TFrmSite_Edit& d = openAddDialog();
    d.DBEdit1->setText(wang.repeated(200));
    d.DBMemo1->setFocus();
    EXPECT_EQ(d.DBEdit1->text(), wang.repeated(127));
}

TEST_F(SiteDialogTest, TheQueryDomainIsShownUnderTheAddressAsItIsTyped) {
    TFrmSite_Edit& d = openAddDialog();
    EXPECT_EQ(d.lblQueryDomain->text(), Q("查询域名：无"));
    // A line of its own: the text's height, and room above the separator.
    EXPECT_GE(d.lblQueryDomain->height(), d.lblQueryDomain->fontMetrics().height());
    // The label must sit on its own line: at least 3 pixels above the separator, and not above the
    // memo's bottom edge.
    EXPECT_LE(d.lblQueryDomain->geometry().bottom() + 3, d.Bevel1->geometry().top());
    EXPECT_GE(d.lblQueryDomain->geometry().top(), d.DBMemo1->geometry().bottom());
    // Scheme, port, path and a leading host label are stripped, so bbs, news and www hosts show
    // their parent domain. An IP address shows no domain and says so, and a single-label host
    // shows none.
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"https://www.example.com:8443/a", "查询域名：example.com"},
        {"news.e-site.edu.cn", "查询域名：e-site.edu.cn"},
        {"www.小度测试.中国", "查询域名：小度测试.中国"},
        {"http://192.0.2.7/", "查询域名：无（IP 地址）"},
        {"localhost", "查询域名：无"},
    };
    for (const Case& c : cases) {
        d.DBMemo1->clear();
        type(d.DBMemo1, c.typed);
        EXPECT_EQ(d.lblQueryDomain->text(), Q(c.shown)) << c.typed;
    }
}

// The address already in the record gives the query domain as soon as the dialog opens, without
// any typing.
TEST_F(SiteDialogTest, TheQueryDomainOfTheRecordsAddressIsShownAtOnce) {
    list.append();
    list.setFieldText(SiteColumn::sitedesc, "bbs.example.org.cn");
    TFrmSite_Edit& d = openDialog();
    EXPECT_EQ(d.lblQueryDomain->text(), Q("查询域名：example.org.cn"));
}

} // namespace
} // namespace ardentia::test
