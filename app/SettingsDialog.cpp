/*
 * Builds the modal settings dialog: a general page of edits for query, schedule, history and proxy
 * settings, and a NotifyPage for alerts, all filled from the file as loaded over the defaults.
 * Nothing is stored until OK. BtnOkClick runs each box's text through ApplySetting on a copy, in
 * page order, and stops at the first refusal through Refuse. It then writes only the keys whose
 * text changed or that the file held invalid. The proxy is shown split into an address without its
 * password and a password box, and ProxyOfBoxes joins them again.
 */
#include "app/SettingsDialog.h"

#include "app/NotifyPage.h"
#include "shell/MessageBox.h"
#include "shell/SongFont.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <optional>

namespace ardentia {
namespace {

// Shown while the schedule is off, as the hours the check box then turns on.
constexpr int kSuggestedScheduleHours = 24;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The width is fixed rather than a minimum, so a box does not stretch across its row and the note
// stays beside it.
QLineEdit* MakeEdit(QWidget* parent, const QString& accessibleName, const std::string& text,
                    int width) {
    auto* edit = new QLineEdit(FromUtf8(text), parent);
    edit->setAccessibleName(accessibleName);
    edit->setFixedWidth(width);
    return edit;
}

// Plain text, so that no note is ever read as rich-text markup.
QLabel* MakeNote(QWidget* parent, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setTextFormat(Qt::PlainText);
    return note;
}

// The proxy setting without the password of its login: "http://user@host:port".
std::string WithoutPassword(const std::string& proxy) {
    const auto login = proxy.find("://");
    const auto at = proxy.rfind('@');
    if (login == std::string::npos || at == std::string::npos || at < login)
        return proxy;
    const auto colon = proxy.find(':', login + 3);
    if (colon == std::string::npos || colon > at)
        return proxy;
    return proxy.substr(0, colon) + proxy.substr(at);
}

// Keeps ASCII letters, digits and - . _ ~, and writes every other byte as '%' and two uppercase
// hex digits. Multi-byte UTF-8 characters therefore give one escape per byte; "p@ss" gives
// "p%40ss", since '@' is 0x40.
std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

} // namespace

SettingsDialog::SettingsDialog(std::filesystem::path file, const UserSettings& defaults,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_file(std::move(file)), m_loaded(LoadUserSettings(m_file, defaults)),
      m_values(m_loaded.values) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("设置"));
    setAccessibleName(QStringLiteral("设置"));
    setFont(SongFont(12));
    setModal(true);

    RegistryHostEdit = MakeEdit(this, QStringLiteral("注册查询主机"), m_values.registryHost, 240);
    RegistryHostEdit->setObjectName(QStringLiteral("RegistryHostEdit"));
    RegistryHostEdit->setPlaceholderText(QStringLiteral("主机名或 IP 地址[:端口]"));

    DelayEdit =
        MakeEdit(this, QStringLiteral("查询间隔（毫秒）"), std::to_string(m_values.delayMs), 80);
    DelayEdit->setObjectName(QStringLiteral("DelayEdit"));
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(DelayEdit);
    delayRow->addWidget(
        MakeNote(this, QStringLiteral("毫秒（两次注册查询之间等待的时间，0 为不等待）")));
    delayRow->addStretch();

    // When the stored schedule is off, the hours box shows 24 and is disabled, so ticking the
    // check box offers that value. The toggled connection keeps the box enabled exactly while the
    // check box is ticked.
    const bool scheduled = m_values.scheduleHours > 0;
    ScheduleCheck = new QCheckBox(QStringLiteral("每"), this);
    ScheduleCheck->setObjectName(QStringLiteral("ScheduleCheck"));
    ScheduleCheck->setAccessibleName(QStringLiteral("定时检查"));
    ScheduleCheck->setChecked(scheduled);
    ScheduleHoursEdit =
        MakeEdit(this, QStringLiteral("定时检查间隔（小时）"),
                 std::to_string(scheduled ? m_values.scheduleHours : kSuggestedScheduleHours), 50);
    ScheduleHoursEdit->setObjectName(QStringLiteral("ScheduleHoursEdit"));
    ScheduleHoursEdit->setEnabled(scheduled);
    connect(ScheduleCheck, &QCheckBox::toggled, ScheduleHoursEdit, &QWidget::setEnabled);
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->addWidget(ScheduleCheck);
    scheduleRow->addWidget(ScheduleHoursEdit);
    scheduleRow->addWidget(
        MakeNote(this, QStringLiteral("小时重新检查整个列表（程序在后台运行时也会检查）")));
    scheduleRow->addStretch();

    GiveUpEdit = MakeEdit(this, QStringLiteral("放弃检查时限（分钟）"),
                          std::to_string(m_values.giveUpMinutes), 50);
    GiveUpEdit->setObjectName(QStringLiteral("GiveUpEdit"));
    auto* giveUpRow = new QHBoxLayout;
    giveUpRow->addWidget(GiveUpEdit);
    giveUpRow->addWidget(
        MakeNote(this, QStringLiteral("分钟内注册查询一直失败则中止检查（0 为从不中止）")));
    giveUpRow->addStretch();

    ParallelEdit = MakeEdit(this, QStringLiteral("同时查询数"), std::to_string(m_values.parallel), 50);
    ParallelEdit->setObjectName(QStringLiteral("ParallelEdit"));
    auto* parallelRow = new QHBoxLayout;
    parallelRow->addWidget(ParallelEdit);
    parallelRow->addWidget(MakeNote(
        this, QStringLiteral("个注册查询同时进行（1～%1；多于 1 个时查询间隔按开始时间计）")
                  .arg(kMaxParallel)));
    parallelRow->addStretch();

    RatePerMinEdit = MakeEdit(this, QStringLiteral("每分钟查询上限"),
                              std::to_string(m_values.ratePerMin), 60);
    RatePerMinEdit->setObjectName(QStringLiteral("RatePerMinEdit"));
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(RatePerMinEdit);
    rateRow->addWidget(MakeNote(
        this, QStringLiteral("次注册查询每分钟最多（0～%1，0 为不限）").arg(kMaxRatePerMin)));
    rateRow->addStretch();

    QueryTimeoutEdit = MakeEdit(this, QStringLiteral("查询超时（秒）"),
                                std::to_string(m_values.queryTimeoutSeconds), 50);
    QueryTimeoutEdit->setObjectName(QStringLiteral("QueryTimeoutEdit"));
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(QueryTimeoutEdit);
    timeoutRow->addWidget(MakeNote(
        this, QStringLiteral("秒内备案查询系统没有应答则本次查询失败（1～%1）")
                  .arg(kMaxQueryTimeoutSeconds)));
    timeoutRow->addStretch();

    HistoryKeepDaysEdit = MakeEdit(this, QStringLiteral("检查历史保留天数"),
                                   std::to_string(m_values.historyKeepDays), 60);
    HistoryKeepDaysEdit->setObjectName(QStringLiteral("HistoryKeepDaysEdit"));
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(HistoryKeepDaysEdit);
    keepRow->addWidget(MakeNote(
        this, QStringLiteral("天前结束的相同结果在每次检查后删除（0 为永久保留；"
                             "最新结果和变化始终保留）")));
    keepRow->addStretch();

    // Wide enough for its placeholder; the hint goes on a line of its own below, so that the
    // page keeps its width.
    ProxyEdit = MakeEdit(this, QStringLiteral("代理服务器"), WithoutPassword(m_values.proxy), 240);
    // The box shows the stored proxy without its password, which goes to its own masked box;
    // ProxyOfBoxes joins the two on OK.
    ProxyEdit->setObjectName(QStringLiteral("ProxyEdit"));
    ProxyEdit->setPlaceholderText(QStringLiteral("http(s):// 或 socks5(h)://[用户名@]主机:端口"));
    // Overrides MakeEdit's 240: the width is at least 320 pixels, or the placeholder's width plus
    // 24 when that is wider.
    ProxyEdit->setFixedWidth(
        std::max(320, ProxyEdit->fontMetrics().horizontalAdvance(ProxyEdit->placeholderText()) +
                          24));
    auto* proxyRow = new QVBoxLayout;
    proxyRow->setSpacing(2);
    proxyRow->addWidget(ProxyEdit);
    proxyRow->addWidget(MakeNote(
        this, QStringLiteral("留空为不使用代理，env 为使用环境变量中的代理")));
    // The password box is filled from the parsed setting, and left empty when the stored proxy
    // does not parse.
    const auto proxyAddress = ParseProxyAddress(m_values.proxy);
    ProxyPasswordEdit = MakeEdit(this, QStringLiteral("代理密码"),
                                 proxyAddress ? proxyAddress->password : std::string(), 160);
    ProxyPasswordEdit->setObjectName(QStringLiteral("ProxyPasswordEdit"));
    ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
    auto* proxyPasswordRow = new QHBoxLayout;
    proxyPasswordRow->addWidget(ProxyPasswordEdit);
    proxyPasswordRow->addWidget(
        MakeNote(this, QStringLiteral("代理服务器要求登录时填写，用户名写在地址中")));
    proxyPasswordRow->addStretch();

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("注册查询主机："), RegistryHostEdit);
    form->addRow(QStringLiteral("查询间隔："), delayRow);
    form->addRow(QStringLiteral("定时检查："), scheduleRow);
    form->addRow(QStringLiteral("放弃检查："), giveUpRow);
    form->addRow(QStringLiteral("同时查询："), parallelRow);
    form->addRow(QStringLiteral("查询上限："), rateRow);
    form->addRow(QStringLiteral("查询超时："), timeoutRow);
    form->addRow(QStringLiteral("历史保留："), keepRow);
    form->addRow(QStringLiteral("代理服务器："), proxyRow);
    form->addRow(QStringLiteral("代理密码："), proxyPasswordRow);
    auto* general = new QWidget(this);
    general->setLayout(form);

    // The notify page gets the loaded notify values and the warning SecretFileWarning gives for
    // this file and these values.
    Notify = new NotifyPage(m_values.notify, SecretFileWarning(m_file, m_values), this);
    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    Tabs->setAccessibleName(QStringLiteral("设置页"));
    Tabs->addTab(general, QStringLiteral("常规"));
    Tabs->addTab(Notify, QStringLiteral("通知"));

    // OK is the default button, so Enter accepts; Cancel is not auto-default, so it never takes
    // over Enter when focused.
    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setAccessibleName(QStringLiteral("确定"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAccessibleName(QStringLiteral("取消"));
    BtnCancel->setAutoDefault(false);
    connect(BtnOk, &QPushButton::clicked, this, &SettingsDialog::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(14);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);
    // With a fixed-size constraint, the dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Brings the box's page to the front first: boxes not parented to the notify page sit on the first
// tab. Then the message appears, and the box gets the focus with its text selected so it can be
// retyped at once.
void SettingsDialog::Refuse(QLineEdit* box, const SettingMessage& message) {
    if (box->parentWidget() != Notify)
        Tabs->setCurrentIndex(0);
    MessageBox::Information(this, FromUtf8(message.zh));
    box->setFocus();
    box->selectAll();
}

// Returns the proxy setting text, or nullopt after a refusal it has already shown. An empty
// password gives the trimmed address as typed. Otherwise the address must parse, name a user and
// hold no password of its own.
std::optional<std::string> SettingsDialog::ProxyOfBoxes() {
    const std::string address = ProxyEdit->text().trimmed().toStdString();
    const std::string password = ProxyPasswordEdit->text().toStdString();
    if (password.empty())
        return address;
    const auto parsed = ParseProxyAddress(address);
    if (!parsed || parsed->user.empty() || address != WithoutPassword(address)) {
        Refuse(ProxyEdit,
               {"填写代理密码时，请在代理服务器地址中写明用户名（如 http://用户名@主机:端口），"
                "密码只填在代理密码框中。",
                "proxy: a password needs a user in the address"});
        return std::nullopt;
    }
    const auto at = address.rfind('@');
    std::string proxy = address.substr(0, at) + ":" + PercentEncoded(password) + address.substr(at);
    // The setting as it was, when the boxes say the same: an escape written otherwise is kept.
    const auto before = ParseProxyAddress(m_values.proxy);
    const auto now = ParseProxyAddress(proxy);
    if (before && now && before->scheme == now->scheme && before->hostPort == now->hostPort &&
        before->user == now->user && before->password == now->password)
        proxy = m_values.proxy;
    return proxy;
}

// Checks the boxes in page order on a copy of the current values; any refusal returns with the
// dialog still open and m_values untouched.
void SettingsDialog::BtnOkClick() {
    UserSettings values = m_values;
    if (const auto problem =
            ApplySetting(values, kRegistryHostKey, RegistryHostEdit->text().toStdString()))
        return Refuse(RegistryHostEdit, *problem);
    if (const auto problem = ApplySetting(values, kDelayMsKey, DelayEdit->text().toStdString()))
        return Refuse(DelayEdit, *problem);
    if (ScheduleCheck->isChecked()) {
        // Checked, the box asks for a number of hours: the check box, not 0, turns the schedule
        // off here, and the message names only the range the box takes.
        const std::string hours = ScheduleHoursEdit->text().toStdString();
        // A refused text and an accepted 0 get the same message, built from the typed text rather
        // than taken from ApplySetting.
        if (ApplySetting(values, kScheduleHoursKey, hours) || values.scheduleHours == 0)
            return Refuse(ScheduleHoursEdit, InvalidScheduleHoursMessage(hours));
    } else {
        values.scheduleHours = 0;
    }
    if (const auto problem =
            ApplySetting(values, kGiveUpMinutesKey, GiveUpEdit->text().toStdString()))
        return Refuse(GiveUpEdit, *problem);
    if (const auto problem =
            ApplySetting(values, kParallelKey, ParallelEdit->text().toStdString()))
        return Refuse(ParallelEdit, *problem);
    if (const auto problem =
            ApplySetting(values, kRatePerMinKey, RatePerMinEdit->text().toStdString()))
        return Refuse(RatePerMinEdit, *problem);
    if (const auto problem =
            ApplySetting(values, kQueryTimeoutKey, QueryTimeoutEdit->text().toStdString()))
        return Refuse(QueryTimeoutEdit, *problem);
    if (const auto problem =
            ApplySetting(values, kHistoryKeepDaysKey, HistoryKeepDaysEdit->text().toStdString()))
        return Refuse(HistoryKeepDaysEdit, *problem);
    // nullopt means ProxyOfBoxes has already shown its refusal, so this only returns.
    const std::optional<std::string> proxy = ProxyOfBoxes();
    if (!proxy)
        return;
    // The joined text still goes through ApplySetting, and any refusal points at the address box.
    if (const auto problem = ApplySetting(values, kProxyKey, *proxy))
        return Refuse(ProxyEdit, *problem);
    // Switches to the notify tab before Refuse, which only ever switches to the first tab.
    if (auto bad = Notify->Apply(values)) {
        Tabs->setCurrentWidget(Notify);
        return Refuse(bad->first, bad->second);
    }

    // Only what changed is written, and what the file held wrong: a default left alone stays a
    // default (a later build's registry host, for one).
    std::vector<std::string_view> keys;
    // A key is written when its text differs from the loaded values, or when the loaded file held
    // it invalid. In the second case the bad entry is replaced even though the box still shows the
    // same value.
    for (const std::string_view key : kSettingKeys)
        if (SettingText(values, key) != SettingText(m_values, key) ||
            std::find(m_loaded.invalidKeys.begin(), m_loaded.invalidKeys.end(), key) !=
                m_loaded.invalidKeys.end())
            keys.push_back(key);
    // With nothing to write, the file is left untouched, but the dialog still accepts.
    if (!keys.empty()) {
        try {
            SaveUserSettings(m_file, values, keys);
        } catch (const SettingsFileError& error) {
            // A failed save keeps the dialog open and m_values unchanged, so OK can be pressed
            // again or the dialog cancelled.
            MessageBox::Error(this, FromUtf8(error.message().zh));
            return;
        }
    }
    // m_values takes the new values only once they are saved or needed no write.
    m_values = values;
    accept();
}

} // namespace ardentia
