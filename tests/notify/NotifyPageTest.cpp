// The settings dialog's 通知 page offscreen, its test message against receivers on loopback, and
// the alert after a run sent beside the window's thread.
#include "app/NotifyPage.h"

#include "app/RunNotifier.h"
#include "app/SettingsDialog.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "tests/notify/LoopbackHttp.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

const UserSettings kDefaults{"default.example:8936", 0, 0, 15, 1, 0, "", {}};

class NotifyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NO_PROXY", "*", 1);
        ::setenv("no_proxy", "*", 1);
        MessageBox::StartRecording();
    }
    void TearDown() override {
        MessageBox::StopRecording();
        DestroyAllNotices();
    }
    std::unique_ptr<SettingsDialog> open() {
        auto dialog = std::make_unique<SettingsDialog>(m_file, kDefaults);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    TempDir m_dir{"ardentia-notify-page"};
    std::filesystem::path m_file = m_dir.path() / "config" / "Ardentia" / "Ardentia.ini";
};

TEST_F(NotifyPageTest, SavesTheChannelsAndKeepsTheFilePrivate) {
    auto dialog = open();
    EXPECT_EQ(dialog->Tabs->tabText(1), QStringLiteral("通知"));
    NotifyPage* page = dialog->Notify;
    EXPECT_FALSE(page->SecretWarning->isVisible());
    EXPECT_EQ(page->DingtalkSecretEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->SmtpPasswordEdit->echoMode(), QLineEdit::Password);
    for (QWidget* widget : page->findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QPushButton*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<QCheckBox*>(widget)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }

    page->NotifyOnCombo->setCurrentIndex(1);
    page->DingtalkEdit->setText(
        QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=tok"));
    page->DingtalkSecretEdit->setText(QStringLiteral("SECdd"));
    page->EmailEdit->setText(QStringLiteral("ops@example.com"));
    QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const std::string text = ReadFileText(m_file);
    EXPECT_NE(text.find("notify_on=problems\n"), std::string::npos) << text;
    EXPECT_NE(text.find("notify_dingtalk_secret=SECdd\n"), std::string::npos) << text;
    EXPECT_NE(text.find("notify_email=ops@example.com\n"), std::string::npos) << text;
    struct stat status {};
    ASSERT_EQ(::stat(m_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Others may read it now: the page says so.
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    dialog = open();
    EXPECT_EQ(dialog->Notify->DingtalkSecretEdit->text(), QStringLiteral("SECdd"));
    dialog->Tabs->setCurrentWidget(dialog->Notify);
    EXPECT_TRUE(dialog->Notify->SecretWarning->isVisible());
    EXPECT_TRUE(dialog->Notify->SecretWarning->text().contains(QStringLiteral("chmod 600")));
    EXPECT_FALSE(dialog->Notify->SecretWarning->text().contains(QStringLiteral("SECdd")));
}

TEST_F(NotifyPageTest, ABadValueIsRefusedOnItsPage) {
    auto dialog = open();
    dialog->Notify->SmtpUrlEdit->setText(QStringLiteral("http://mail.example.com"));
    QTest::mouseClick(dialog->BtnOk, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Tabs->currentWidget(), dialog->Notify);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("SMTP 服务器")))
        << shown[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(NotifyPageTest, TheTestButtonShowsEachChannelsResult) {
    LoopbackHttp webhook;
    LoopbackHttp refusing([](const HttpRequest&, std::size_t) {
        return HttpReply{200, R"({"errcode":310000,"errmsg":"sign not match"})"};
    });
    auto dialog = open();
    NotifyPage* page = dialog->Notify;
    dialog->Tabs->setCurrentWidget(page);
    page->WebhookEdit->setText(QString::fromStdString(webhook.url("/hook")));
    page->DingtalkEdit->setText(
        QString::fromStdString(refusing.url("/robot/send?access_token=tok-secret")));
    QTest::mouseClick(page->BtnTest, Qt::LeftButton);
    EXPECT_FALSE(page->BtnTest->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(page->BtnTest->isEnabled(), 20000);
    const QString results = page->TestResults->text();
    EXPECT_TRUE(results.contains(QStringLiteral("Webhook：发送成功"))) << results.toStdString();
    EXPECT_TRUE(
        results.contains(QStringLiteral("钉钉：发送失败：机器人拒绝了消息（errcode 310000")))
        << results.toStdString();
    EXPECT_FALSE(results.contains(QStringLiteral("tok-secret")));
    EXPECT_EQ(webhook.requests().size(), 1u);
    // The test used the page's values; nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(NotifyPageTest, TheAlertAfterARunGoesBesideTheWindowAndWarnsOfAFailure) {
    LoopbackHttp silent([](const HttpRequest&, std::size_t) { return HttpReply{200, "", true}; });
    NotifySettings settings;
    settings.feishu = silent.url("/open-apis/bot/v2/hook/fs-token");
    RunNotice notice;
    notice.startedAt = "2026-12-15 16:00:00";
    notice.endedAt = "2026-12-15 16:01:00";
    notice.changes.push_back({1, "示例", "https://example.cn/", "example.cn",
                              FilingState{"已备案", "京ICP备1号", "示例"},
                              FilingState{"未备案", {}, {}}});

    RunNotifier notifier;
    notifier.options.timeout = 1s;
    std::vector<std::string> warnings;
    notifier.warn = [&](const ChannelResult& result) { warnings.push_back(FailureNotice(result)); };
    notifier.NotifyAfterRunInBackground(settings, notice);
    // Returned at once: the receiver has not answered, and never will.
    EXPECT_TRUE(notifier.busy());
    EXPECT_TRUE(warnings.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!notifier.busy(), 20000);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("通知发送失败：飞书：等待 http://127.0.0.1:", 0), 0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("/hook/*** 应答超时"), std::string::npos) << warnings[0];

    // The default shows the warning notice.
    RunNotifier shown;
    shown.options.timeout = 1s;
    shown.NotifyAfterRunInBackground(settings, notice);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.busy(), 20000);
    ASSERT_FALSE(LivingNotices().empty());
    EXPECT_TRUE(LivingNotices().back()->Text().startsWith(QStringLiteral("通知发送失败：飞书：")));
    EXPECT_EQ(LivingNotices().back()->Kind(), nkWarning);

    // Nothing changed under "changes": nothing is sent.
    RunNotifier quiet;
    notice.changes.clear();
    quiet.NotifyAfterRunInBackground(settings, notice);
    EXPECT_FALSE(quiet.busy());
    EXPECT_EQ(silent.requests().size(), 2u);
}

TEST_F(NotifyPageTest, ClosingWhileSendingAbandonsIt) {
    LoopbackHttp silent([](const HttpRequest&, std::size_t) { return HttpReply{200, "", true}; });
    NotifySettings settings;
    settings.webhook = silent.url("/");
    settings.on = NotifyOn::Always;
    auto notifier = std::make_unique<RunNotifier>();
    notifier->options.timeout = 120s;
    notifier->NotifyAfterRunInBackground(settings, RunNotice{});
    QTRY_VERIFY_WITH_TIMEOUT(silent.requests().size() == 1u, 20000);
    // Its time-out is not waited for: the destructor cancels the exchange.
    const auto before = std::chrono::steady_clock::now();
    notifier.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
}

} // namespace
