/*
 * Builds the notification page of the settings dialog from stored values and reads it back. The
 * constructor fills one edit per channel setting, the rule combo and the SMTP check box, and wires
 * the test button to a RunNotifier owned by the page. Apply copies the settings, runs each box's
 * text through ApplySetting and writes the copy back only if every box passes. The test button
 * reuses Apply on a fresh UserSettings and sends in the background. The notifier's done callback
 * then runs on the page's thread, fills the results label and enables the button again.
 */
#include "app/NotifyPage.h"

#include "app/RunNotifier.h"
#include "notify/NotifyAfterRun.h"
#include "shell/ReasonText.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

namespace ardentia {
namespace {

// A string_view need not end in a terminator, so the length is passed explicitly rather than
// letting fromUtf8 search for one.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every box gets an object name and an accessible name. Secret boxes only mask what is shown
// through the password echo mode; text() still returns the plain value that Apply reads.
QLineEdit* MakeEdit(QWidget* parent, const char* objectName, const QString& accessibleName,
                    const std::string& text, const QString& placeholder, bool secret = false) {
    auto* edit = new QLineEdit(FromUtf8(text), parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setAccessibleName(accessibleName);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(360);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Lines kept free for the test's results: one for each channel.
constexpr int kTestResultLines = 5;

// The rule's values in the order of the combo box.
constexpr NotifyOn kRules[] = {NotifyOn::Changes, NotifyOn::Problems, NotifyOn::Always};

} // namespace

NotifyPage::NotifyPage(const NotifySettings& values,
                       const std::optional<SettingMessage>& fileWarning, QWidget* parent)
    : QWidget(parent), m_notifier(new RunNotifier(this)) {
    setObjectName(QStringLiteral("NotifyPage"));
    setAccessibleName(QStringLiteral("通知"));

    SecretWarning = new QLabel(this);
    SecretWarning->setObjectName(QStringLiteral("SecretWarning"));
    SecretWarning->setTextFormat(Qt::PlainText);
    SecretWarning->setWordWrap(true);
    SecretWarning->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The warning label is shown only when the settings file gave a warning; otherwise it stays
    // hidden and empty.
    SecretWarning->setVisible(fileWarning.has_value());
    if (fileWarning)
        SecretWarning->setText(FromUtf8(fileWarning->zh));
    // No fixed name: a screen reader reads a label by its text, and this one's text is the
    // warning. What the label is for goes in its description.
    SecretWarning->setAccessibleDescription(QStringLiteral("设置文件警告"));

    NotifyOnCombo = new QComboBox(this);
    NotifyOnCombo->setObjectName(QStringLiteral("NotifyOnCombo"));
    NotifyOnCombo->setAccessibleName(QStringLiteral("通知时机"));
    // The drop-down list a screen reader reaches inside the box carries the same name.
    NotifyOnCombo->view()->setAccessibleName(QStringLiteral("通知时机"));
    NotifyOnCombo->addItem(QStringLiteral("备案情况有变化时"));
    NotifyOnCombo->addItem(QStringLiteral("备案情况有变化或检查出现问题时"));
    NotifyOnCombo->addItem(QStringLiteral("每次检查结束时"));
    // Selects the item whose position in kRules matches the stored rule; if none matches, the
    // first item, current since it was added, stays selected. The items above must keep the order
    // of kRules, since Apply maps the index back through it.
    for (int i = 0; i < 3; ++i)
        if (kRules[i] == values.on)
            NotifyOnCombo->setCurrentIndex(i);

    const QString urlHint = QStringLiteral("https://…，留空表示不使用");
    WebhookEdit =
        MakeEdit(this, "WebhookEdit", QStringLiteral("Webhook 地址"), values.webhook, urlHint);
    DingtalkEdit = MakeEdit(this, "DingtalkEdit", QStringLiteral("钉钉机器人地址"), values.dingtalk,
                            QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=…"));
    DingtalkSecretEdit =
        MakeEdit(this, "DingtalkSecretEdit", QStringLiteral("钉钉机器人加签密钥"),
                 values.dingtalkSecret, QStringLiteral("SEC…，未启用加签时留空"), true);
    WecomEdit = MakeEdit(this, "WecomEdit", QStringLiteral("企业微信机器人地址"), values.wecom,
                         QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…"));
    FeishuEdit = MakeEdit(this, "FeishuEdit", QStringLiteral("飞书机器人地址"), values.feishu,
                          QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/…"));
    FeishuSecretEdit = MakeEdit(this, "FeishuSecretEdit", QStringLiteral("飞书机器人签名密钥"),
                                values.feishuSecret, QStringLiteral("未启用签名校验时留空"), true);
    EmailEdit = MakeEdit(this, "EmailEdit", QStringLiteral("收件人"), values.email,
                         QStringLiteral("多个地址以逗号分隔，留空表示不发邮件"));
    SmtpUrlEdit = MakeEdit(this, "SmtpUrlEdit", QStringLiteral("SMTP 服务器"), values.smtpUrl,
                           QStringLiteral("smtp://主机:587 或 smtps://主机:465"));
    SmtpPlainCheck = new QCheckBox(QStringLiteral("不加密（仅用于本机的邮件中继）"), this);
    SmtpPlainCheck->setObjectName(QStringLiteral("SmtpPlainCheck"));
    SmtpPlainCheck->setAccessibleName(QStringLiteral("SMTP 不加密"));
    SmtpPlainCheck->setChecked(values.smtpPlain);
    SmtpUserEdit =
        MakeEdit(this, "SmtpUserEdit", QStringLiteral("SMTP 用户名"), values.smtpUser, {});
    SmtpPasswordEdit = MakeEdit(this, "SmtpPasswordEdit", QStringLiteral("SMTP 密码"),
                                values.smtpPassword, {}, true);
    SmtpFromEdit = MakeEdit(this, "SmtpFromEdit", QStringLiteral("发件人"), values.smtpFrom,
                            QStringLiteral("ardentia@example.com"));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("通知时机："), NotifyOnCombo);
    form->addRow(QStringLiteral("Webhook："), WebhookEdit);
    form->addRow(QStringLiteral("钉钉机器人："), DingtalkEdit);
    form->addRow(QStringLiteral("钉钉加签密钥："), DingtalkSecretEdit);
    form->addRow(QStringLiteral("企业微信机器人："), WecomEdit);
    form->addRow(QStringLiteral("飞书机器人："), FeishuEdit);
    form->addRow(QStringLiteral("飞书签名密钥："), FeishuSecretEdit);
    form->addRow(QStringLiteral("邮件收件人："), EmailEdit);
    form->addRow(QStringLiteral("SMTP 服务器："), SmtpUrlEdit);
    form->addRow(QString(), SmtpPlainCheck);
    form->addRow(QStringLiteral("SMTP 用户名："), SmtpUserEdit);
    form->addRow(QStringLiteral("SMTP 密码："), SmtpPasswordEdit);
    form->addRow(QStringLiteral("发件人："), SmtpFromEdit);

    BtnTest = new QPushButton(QStringLiteral("发送测试通知"), this);
    BtnTest->setObjectName(QStringLiteral("BtnTest"));
    BtnTest->setAccessibleName(QStringLiteral("发送测试通知"));
    // Not auto-default, so the button never becomes the dialog's default when focused, and Enter
    // keeps going to the dialog's own default button.
    BtnTest->setAutoDefault(false);
    TestResults = new QLabel(this);
    TestResults->setObjectName(QStringLiteral("TestResults"));
    TestResults->setAccessibleDescription(QStringLiteral("测试通知结果"));
    TestResults->setTextFormat(Qt::PlainText);
    TestResults->setWordWrap(true);
    // A fixed place for a line per channel, so that the dialog keeps its height as the results
    // come and go.
    TestResults->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With a line spacing of 20 pixels and zero margins, the label keeps 5 × 20 = 100 pixels. The
    // fixed vertical policy then holds it at that height whether the label is empty or full.
    TestResults->setMinimumHeight(TestResults->fontMetrics().lineSpacing() * kTestResultLines +
                                  TestResults->contentsMargins().top() +
                                  TestResults->contentsMargins().bottom());
    TestResults->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    TestResults->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(BtnTest, &QPushButton::clicked, this, &NotifyPage::BtnTestClick);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(BtnTest);
    testRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SecretWarning);
    layout->addLayout(form);
    layout->addLayout(testRow);
    layout->addWidget(TestResults);

    // Test failures are shown in the results label rather than as warning notices;
    // SendTestInBackground also passes warnEach false.
    m_notifier->warn = nullptr;
    // Runs on the page's thread once every channel has answered. It writes one line per result,
    // the channel's name then success or the failure reason, and enables the button again, which
    // undoes the disabling in BtnTestClick.
    m_notifier->done = [this](const std::vector<ChannelResult>& results) {
        QStringList lines;
        for (const ChannelResult& result : results)
            lines << FromUtf8(ChannelShown(result.channel)) + QStringLiteral("：") +
                         (result.ok ? QStringLiteral("发送成功")
                                    : QStringLiteral("发送失败：") + ReasonText(result.reasonZh));
        TestResults->setText(lines.join(QLatin1Char('\n')));
        BtnTest->setEnabled(true);
    };
}

// Works on a copy so that a refused box leaves settings as they were. Boxes are checked in the
// order of the array, and the first refused one comes back with its message so the caller can
// focus it. The rule and the check box are set without any check.
std::optional<std::pair<QLineEdit*, SettingMessage>>
NotifyPage::Apply(UserSettings& settings) const {
    UserSettings values = settings;
    // currentIndex is -1 only when the combo is empty; clamping it to 0 keeps the kRules index in
    // range and falls back to the first rule.
    values.notify.on = kRules[std::max(0, NotifyOnCombo->currentIndex())];
    values.notify.smtpPlain = SmtpPlainCheck->isChecked();
    const std::pair<std::string_view, QLineEdit*> boxes[] = {
        {kNotifyWebhookKey, WebhookEdit},
        {kNotifyDingtalkKey, DingtalkEdit},
        {kNotifyDingtalkSecretKey, DingtalkSecretEdit},
        {kNotifyWecomKey, WecomEdit},
        {kNotifyFeishuKey, FeishuEdit},
        {kNotifyFeishuSecretKey, FeishuSecretEdit},
        {kNotifyEmailKey, EmailEdit},
        {kSmtpUrlKey, SmtpUrlEdit},
        {kSmtpUserKey, SmtpUserEdit},
        {kSmtpPasswordKey, SmtpPasswordEdit},
        {kSmtpFromKey, SmtpFromEdit}};
    for (const auto& [key, box] : boxes)
        if (auto problem = ApplySetting(values, key, box->text().toStdString()))
            return std::make_pair(box, std::move(*problem));
    settings = values;
    return std::nullopt;
}

// Checks and sends only this page's values: Apply writes into a default UserSettings, so the other
// page's boxes play no part.
void NotifyPage::BtnTestClick() {
    UserSettings values;
    // A refused box puts its message in the results label and takes the focus; nothing is sent.
    if (const auto bad = Apply(values)) {
        TestResults->setText(FromUtf8(bad->second.zh));
        bad->first->setFocus();
        return;
    }
    // With every channel box empty there is nothing to send, so no worker is started and the
    // button stays enabled.
    if (ConfiguredChannels(values.notify).empty()) {
        TestResults->setText(QStringLiteral("尚未设置任何通知渠道。"));
        return;
    }
    // Disabled until done fires, so this page runs one test at a time.
    BtnTest->setEnabled(false);
    // The pause shown is the default NotifyOptions' retryPause, cut to whole seconds by
    // duration_cast; for example, 2500 ms shows as 2.
    TestResults->setText(QStringLiteral("正在发送测试通知……（连接失败的渠道 %1 秒后再试一次）")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(
                                      NotifyOptions{}.retryPause)
                                      .count()));
    m_notifier->SendTestInBackground(values.notify);
}

} // namespace ardentia
