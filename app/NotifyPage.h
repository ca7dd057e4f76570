#pragma once
// NotifyPage: the "通知" page of the settings dialog: when alerts are sent after a run, the
// webhook, the DingTalk, WeCom and Feishu robots, mail through an SMTP server, and a
// "发送测试通知" button that sends the test message with the values on the page and shows each
// channel's result. A settings file that others can read while it holds a secret is named at the
// top of the page.

#include "settings/UserSettings.h"

#include <QWidget>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ardentia {

class RunNotifier;

class NotifyPage : public QWidget {
    Q_OBJECT
public:
    NotifyPage(const NotifySettings& values, const std::optional<SettingMessage>& fileWarning,
               QWidget* parent = nullptr);

    // The page's values checked and stored into settings; the first bad one's box and message
    // otherwise (settings then as they were).
    std::optional<std::pair<QLineEdit*, SettingMessage>> Apply(UserSettings& settings) const;

    // For tests: the options of the test message's sending.
    RunNotifier* Notifier() const { return m_notifier; }

    QLabel* SecretWarning;
    QComboBox* NotifyOnCombo;
    QLineEdit* WebhookEdit;
    QLineEdit* DingtalkEdit;
    QLineEdit* DingtalkSecretEdit;
    QLineEdit* WecomEdit;
    QLineEdit* FeishuEdit;
    QLineEdit* FeishuSecretEdit;
    QLineEdit* EmailEdit;
    QLineEdit* SmtpUrlEdit;
    QCheckBox* SmtpPlainCheck;
    QLineEdit* SmtpUserEdit;
    QLineEdit* SmtpPasswordEdit;
    QLineEdit* SmtpFromEdit;
    QPushButton* BtnTest;
    QLabel* TestResults;

private:
    void BtnTestClick();

    RunNotifier* m_notifier;
};

} // namespace ardentia
