// The "设置" dialog offscreen, as a user fills it in, and the main window's way to it and to the
// current settings.
#include "app/SettingsDialog.h"

#include "app/BatchCheck.h"
#include "app/RunSchedule.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace ardentia;
using ardentia::test::ReadFileText;
using ardentia::test::TempDir;
using ardentia::test::WriteFileText;

namespace {

const UserSettings kDefaults{"default.example:8936", 0, 0, 15, 1, 0, "", {}, {}};

void TypeInto(QLineEdit* box, const QString& text) {
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    // Typed where a keyboard can; Chinese comes in as an input method gives it.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(box, text);
    else
        box->insert(text);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { MessageBox::StartRecording(); }
    void TearDown() override {
        MessageBox::StopRecording();
        DestroyAllNotices();
    }

    // The dialog as the main window opens it, shown.
    std::unique_ptr<SettingsDialog> open() {
        auto dialog = std::make_unique<SettingsDialog>(m_file, kDefaults);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    TempDir m_dir{"ardentia-settings-dialog"};
    std::filesystem::path m_file = m_dir / "config" / "Ardentia" / "Ardentia.ini";
};

TEST_F(SettingsDialogTest, ShowsTheDefaultsWithoutAFileWithNamesForEveryBox) {
    const auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设置"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->RegistryHostEdit->text(), QStringLiteral("default.example:8936"));
    EXPECT_EQ(dialog->DelayEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog->GiveUpEdit->text(), QStringLiteral("15"));
    EXPECT_EQ(dialog->ParallelEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog->RatePerMinEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog->ProxyEdit->text(), QString());
    EXPECT_EQ(dialog->ProxyPasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->ScheduleCheck->isChecked());
    EXPECT_FALSE(dialog->ScheduleHoursEdit->isEnabled());
    EXPECT_TRUE(dialog->LoadProblems().empty());
    for (QWidget* widget : std::initializer_list<QWidget*>{
             dialog->RegistryHostEdit, dialog->DelayEdit, dialog->ScheduleCheck,
             dialog->ScheduleHoursEdit, dialog->GiveUpEdit, dialog->ParallelEdit,
             dialog->RatePerMinEdit, dialog->ProxyEdit, dialog->ProxyPasswordEdit, dialog->BtnOk,
             dialog->BtnCancel})
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    EXPECT_EQ(dialog->BtnOk->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog->BtnCancel->text(), QStringLiteral("取消"));

    // Nothing changed: "确定" writes nothing, not even the defaults.
    QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(SettingsDialogTest, WhatIsSavedIsWhatTheNextDialogShowsAndTheRestOfTheFileStays) {
    WriteFileText(m_file, "[General]\ndelay_ms=10\n\n[SiteGrid]\nwidths=40, 120\n");
    {
        const auto dialog = open();
        EXPECT_EQ(dialog->DelayEdit->text(), QStringLiteral("10"));
        TypeInto(dialog->RegistryHostEdit, QStringLiteral(" beian.example.cn:8080 "));
        TypeInto(dialog->DelayEdit, QStringLiteral("1500"));
        QTest::mouseClick(dialog->ScheduleCheck, Qt::LeftButton);
        EXPECT_TRUE(dialog->ScheduleHoursEdit->isEnabled());
        TypeInto(dialog->ScheduleHoursEdit, QStringLiteral("6"));
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(MessageBox::TakeShown().empty());
        EXPECT_EQ(dialog->Values(), (UserSettings{"beian.example.cn:8080", 1500, 6, 15, 1, 0, "", {}, {}}));
    }
    EXPECT_EQ(ReadFileText(m_file),
              "[General]\ndelay_ms=1500\nregistry_host=beian.example.cn:8080\n"
              "schedule_hours=6\n\n[SiteGrid]\nwidths=40, 120\n");
    {
        const auto dialog = open();
        EXPECT_EQ(dialog->RegistryHostEdit->text(), QStringLiteral("beian.example.cn:8080"));
        EXPECT_EQ(dialog->DelayEdit->text(), QStringLiteral("1500"));
        EXPECT_TRUE(dialog->ScheduleCheck->isChecked());
        EXPECT_EQ(dialog->ScheduleHoursEdit->text(), QStringLiteral("6"));
        // The schedule off again: the hours stay in their box, 0 goes to the file.
        QTest::mouseClick(dialog->ScheduleCheck, Qt::LeftButton);
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    EXPECT_EQ(LoadUserSettings(m_file, kDefaults).values,
              (UserSettings{"beian.example.cn:8080", 1500, 0, 15, 1, 0, "", {}, {}}));
}

TEST_F(SettingsDialogTest, OnlyTheChangedSettingIsWritten) {
    {
        const auto dialog = open();
        TypeInto(dialog->DelayEdit, QStringLiteral("200"));
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    }
    // The registry host stays the build's default, for a later build to change.
    EXPECT_EQ(ReadFileText(m_file), "[General]\ndelay_ms=200\n");
}

TEST_F(SettingsDialogTest, BadValuesAreRefusedWithTheMessageAndTheDialogStaysOpen) {
    WriteFileText(m_file, "[General]\ndelay_ms=10\n");
    struct Case {
        const char* box; // objectName
        QString text;
        bool scheduleOn;
        QString message;
    };
    const std::vector<Case> cases = {
        {"RegistryHostEdit", QStringLiteral("bad host"), false,
         QStringLiteral(
             "注册查询主机“bad host”无效：请填写主机名或 IP 地址，可在后面加“:端口”（端口 "
             "1～65535）。")},
        {"RegistryHostEdit", QString(), false,
         QStringLiteral(
             "请填写注册查询主机：主机名或 IP 地址，可在后面加“:端口”（端口 1～65535）。")},
        {"DelayEdit", QStringLiteral("1秒"), false,
         QStringLiteral("查询间隔“1秒”无效：请填写 0 到 600000 之间的整数（毫秒）。")},
        {"DelayEdit", QStringLiteral("600001"), false,
         QStringLiteral("查询间隔“600001”无效：请填写 0 到 600000 之间的整数（毫秒）。")},
        // Checked, the box wants hours from 1 to 168: the check box, not 0, turns it off, and
        // the message says only that.
        {"ScheduleHoursEdit", QStringLiteral("169"), true,
         QStringLiteral("定时检查间隔“169”无效：请填写 1 到 168 之间的整数（小时）。")},
        {"GiveUpEdit", QStringLiteral("1441"), false,
         QStringLiteral("放弃检查时限“1441”无效：请填写 0 到 1440 之间的整数（分钟），0 "
                        "表示从不放弃。")},
        {"ParallelEdit", QStringLiteral("9"), false,
         QStringLiteral("同时查询数“9”无效：请填写 1 到 8 之间的整数。")},
        {"RatePerMinEdit", QStringLiteral("6001"), false,
         QStringLiteral("每分钟查询上限“6001”无效：请填写 0 到 6000 之间的整数（次），0 表示不限。")},
        {"ProxyEdit", QStringLiteral("ftp://127.0.0.1:21"), false,
         QStringLiteral("代理服务器“ftp://127.0.0.1:21”无效：请填写以 http://、https://、socks5:// 或 "
                        "socks5h:// 开头的代理地址（可带“用户名:密码@”），env（使用环境变量中的代理），"
                        "或留空（不使用代理）。")},
        {"ScheduleHoursEdit", QStringLiteral("0"), true,
         QStringLiteral("定时检查间隔“0”无效：请填写 1 到 168 之间的整数（小时）。")},
        {"ScheduleHoursEdit", QStringLiteral(" "), true,
         QStringLiteral("请填写定时检查间隔：1 到 168 之间的整数（小时）。")},
    };
    for (const Case& c : cases) {
        const auto dialog = open();
        auto* box = dialog->findChild<QLineEdit*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr) << c.box;
        dialog->ScheduleCheck->setChecked(c.scheduleOn);
        TypeInto(box, c.text);
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
        const std::vector<MessageBox::Shown> shown = MessageBox::TakeShown();
        ASSERT_EQ(shown.size(), 1u) << c.box;
        EXPECT_EQ(shown[0].caption, QStringLiteral("提示信息"));
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_TRUE(dialog->isVisible()) << c.box;
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(QApplication::focusWidget(), box) << c.box;
        EXPECT_EQ(ReadFileText(m_file), "[General]\ndelay_ms=10\n") << c.box;
    }
}

TEST_F(SettingsDialogTest, TheProxyPasswordHasABoxOfItsOwnAndMakesTheFilePrivate) {
    {
        const auto dialog = open();
        TypeInto(dialog->ParallelEdit, QStringLiteral("4"));
        TypeInto(dialog->RatePerMinEdit, QStringLiteral("600"));
        TypeInto(dialog->ProxyEdit, QStringLiteral("socks5://me@127.0.0.1:1080"));
        TypeInto(dialog->ProxyPasswordEdit, QStringLiteral("p@ss"));
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(MessageBox::TakeShown().empty());
    }
    EXPECT_EQ(ReadFileText(m_file), "[General]\nparallel=4\nrate_per_min=600\n"
                                    "proxy=socks5://me:p%40ss@127.0.0.1:1080\n");
    EXPECT_EQ(std::filesystem::status(m_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        const auto dialog = open();
        EXPECT_EQ(dialog->ProxyEdit->text(), QStringLiteral("socks5://me@127.0.0.1:1080"));
        EXPECT_EQ(dialog->ProxyPasswordEdit->text(), QStringLiteral("p@ss"));
        // A password without a user in the address is refused.
        TypeInto(dialog->ProxyEdit, QStringLiteral("socks5://127.0.0.1:1080"));
        QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
        const auto shown = MessageBox::TakeShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].text.contains(QStringLiteral("用户名")));
        EXPECT_FALSE(shown[0].text.contains(QStringLiteral("p@ss")));
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(SettingsDialogTest, CancelChangesNothing) {
    WriteFileText(m_file, "[General]\ndelay_ms=10\n");
    const auto dialog = open();
    TypeInto(dialog->DelayEdit, QStringLiteral("20"));
    TypeInto(dialog->RegistryHostEdit, QStringLiteral("other.example"));
    QTest::mouseClick(dialog->BtnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ReadFileText(m_file), "[General]\ndelay_ms=10\n");
}

TEST_F(SettingsDialogTest, ABadValueInTheFileShowsItsDefaultAndOkMendsIt) {
    WriteFileText(m_file, "[General]\ndelay_ms=soon\nschedule_hours=12\n");
    const auto dialog = open();
    ASSERT_EQ(dialog->LoadProblems().size(), 1u);
    EXPECT_NE(dialog->LoadProblems()[0].zh.find("查询间隔“soon”无效，已改用默认值 0"),
              std::string::npos);
    EXPECT_EQ(dialog->DelayEdit->text(), QStringLiteral("0"));
    QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    EXPECT_EQ(ReadFileText(m_file), "[General]\ndelay_ms=0\nschedule_hours=12\n");
}

TEST_F(SettingsDialogTest, AFileThatCannotBeReadIsNotWrittenOver) {
    std::filesystem::create_directories(m_file); // a folder: no one reads it, root neither
    const auto dialog = open();
    ASSERT_EQ(dialog->LoadProblems().size(), 1u);
    TypeInto(dialog->DelayEdit, QStringLiteral("20"));
    QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    const std::vector<MessageBox::Shown> shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("无法读取设置文件")));
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("设置未保存。")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(std::filesystem::is_directory(m_file));
}

class MainWindowSettingsTest : public SettingsDialogTest {
protected:
    TFrm_Main& openWindow(std::filesystem::path settingsFile) {
        AppSettings settings{"fixed.example:1", QUrl(QStringLiteral("https://home.example/")),
                             QString::fromStdString(m_dir.path().string()),
                             std::move(settingsFile)};
        m_window = std::make_unique<TFrm_Main>(std::move(settings));
        m_window->showMaximized();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QTest::qWait(20);
        MessageBox::TakeShown(); // the missing site database
        return *m_window;
    }
    void TearDown() override {
        m_window.reset();
        SettingsDialogTest::TearDown();
    }

    std::unique_ptr<TFrm_Main> m_window;
};

TEST_F(MainWindowSettingsTest, ButtonAndTrayItemOpenTheModalDialog) {
    TFrm_Main& window = openWindow(m_file);
    EXPECT_EQ(window.SettingsButton->text(), QStringLiteral("设置"));
    EXPECT_EQ(window.SettingsButton->accessibleName(), QStringLiteral("设置"));
    EXPECT_FALSE(window.SettingsButton->icon().isNull());
    EXPECT_TRUE(window.SettingsButton->isEnabled());
    EXPECT_EQ(window.SettingsItem->text(), QStringLiteral("设置"));
    EXPECT_TRUE(window.SettingsItem->isEnabled());

    for (const bool fromTray : {false, true}) {
        bool seen = false;
        QTimer::singleShot(0, [&seen] {
            auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = dialog->isVisible() && dialog->isModal();
            EXPECT_EQ(dialog->RegistryHostEdit->text(), QStringLiteral("fixed.example:1"));
            TypeInto(dialog->DelayEdit, QStringLiteral("75"));
            QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
        });
        if (fromTray)
            window.SettingsItem->trigger();
        else
            QTest::mouseClick(window.SettingsButton, Qt::LeftButton);
        EXPECT_TRUE(seen) << fromTray;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(ReadFileText(m_file), "[General]\ndelay_ms=75\n");
}

TEST_F(MainWindowSettingsTest, TheCommandWaitsWhileACheckRuns) {
    TFrm_Main& window = openWindow(m_file);
    auto* check = window.findChild<BatchCheck*>();
    ASSERT_NE(check, nullptr);
    emit check->runningChanged(true);
    EXPECT_FALSE(window.SettingsButton->isEnabled());
    EXPECT_FALSE(window.SettingsItem->isEnabled());
    emit check->runningChanged(false);
    EXPECT_TRUE(window.SettingsButton->isEnabled());
    EXPECT_TRUE(window.SettingsItem->isEnabled());
}

TEST_F(MainWindowSettingsTest, WithoutASettingsFileTheFixedSettingsHoldAndTheCommandIsOff) {
    TFrm_Main& window = openWindow({});
    EXPECT_FALSE(window.SettingsButton->isEnabled());
    EXPECT_FALSE(window.SettingsItem->isEnabled());
    EXPECT_EQ(window.CurrentSettings(), (UserSettings{"fixed.example:1", 0, 0, 15, 1, 0, "", {}, {}}));
}

TEST_F(MainWindowSettingsTest, CurrentSettingsReadTheFileEachTime) {
    TFrm_Main& window = openWindow(m_file);
    EXPECT_EQ(window.CurrentSettings(), (UserSettings{"fixed.example:1", 0, 0, 15, 1, 0, "", {}, {}}));

    // As korvane-cli config or the dialog would change it while the program runs.
    SaveUserSettings(m_file, {"changed.example", 300, 2, 15, 1, 0, "", {}, {}},
                     {kSettingKeys.begin(), kSettingKeys.end()});
    EXPECT_EQ(window.CurrentSettings(), (UserSettings{"changed.example", 300, 2, 15, 1, 0, "", {}, {}}));
    EXPECT_TRUE(LivingNotices().empty());

    // A bad value: its default, and a warning notice names it.
    WriteFileText(m_file, "[General]\nregistry_host=changed.example\ndelay_ms=lots\n");
    EXPECT_EQ(window.CurrentSettings(), (UserSettings{"changed.example", 0, 0, 15, 1, 0, "", {}, {}}));
    const std::vector<TMsgForm*> notices = LivingNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->Kind(), nkWarning);
    EXPECT_TRUE(notices[0]->Text().contains(QStringLiteral("查询间隔“lots”无效，已改用默认值 0")));
}

TEST_F(MainWindowSettingsTest, ABadValueIsToldOncePerChangeOfTheFileNotAtEachLook) {
    TFrm_Main& window = openWindow(m_file);
    const auto looks = [&window](int minutes) {
        for (int minute = 0; minute < minutes; ++minute)
            window.Schedule()->poll(); // the schedule reads the settings every minute
    };
    WriteFileText(m_file, "[General]\ndelay_ms=lots\n");
    looks(5);
    window.CurrentSettings(); // a check starting
    EXPECT_EQ(LivingNotices().size(), 1u);

    // Another change of the file with the bad value still in it: told once more.
    WriteFileText(m_file, "[General]\ndelay_ms=lots\nschedule_hours=0\n");
    looks(3);
    EXPECT_EQ(LivingNotices().size(), 2u);

    // Mended, then bad again as it was: told again.
    WriteFileText(m_file, "[General]\ndelay_ms=5\n");
    looks(2);
    EXPECT_EQ(LivingNotices().size(), 2u);
    WriteFileText(m_file, "[General]\ndelay_ms=lots\n");
    looks(2);
    const std::vector<TMsgForm*> notices = LivingNotices();
    ASSERT_EQ(notices.size(), 3u);
    for (const TMsgForm* notice : notices)
        EXPECT_TRUE(notice->Text().contains(QStringLiteral("查询间隔“lots”无效")));
}

} // namespace
