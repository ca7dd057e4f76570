#pragma once
// SettingsDialog: the modal "设置" dialog of the main window, over the user's settings file that
// korvane-cli shares: the registry host, the delay between two registry queries, the schedule
// of re-checks and how long a run goes on while every query fails on one page, the alerts after a
// run on the "通知" page. The "常规" page also holds how many queries run at once, the cap on
// queries a minute and the proxy. "确定" checks every value with the settings' own checker and refuses a
// bad one with its message, the dialog staying open; what is valid is written (only the settings
// that changed, the rest of the file kept). "取消" changes nothing.

#include "settings/UserSettings.h"

#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace ardentia {

class NotifyPage;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the settings in file over defaults.
    SettingsDialog(std::filesystem::path file, const UserSettings& defaults,
                   QWidget* parent = nullptr);

    // What reading the file found wrong (those settings show their defaults).
    const std::vector<SettingMessage>& LoadProblems() const { return m_loaded.problems; }
    // The settings as the dialog last saved them, or as loaded.
    const UserSettings& Values() const { return m_values; }

    QLineEdit* RegistryHostEdit;
    QLineEdit* DelayEdit;
    QCheckBox* ScheduleCheck;
    QLineEdit* ScheduleHoursEdit;
    QTabWidget* Tabs;
    NotifyPage* Notify; // the "通知" page
    QLineEdit* GiveUpEdit;
    QLineEdit* ParallelEdit;
    QLineEdit* RatePerMinEdit;
    QLineEdit* QueryTimeoutEdit;
    QLineEdit* HistoryKeepDaysEdit;
    // The proxy address without its password, which has a box of its own that shows no text.
    QLineEdit* ProxyEdit;
    QLineEdit* ProxyPasswordEdit;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

private:
    void BtnOkClick();
    // Shows the message, puts the cursor in the box and keeps the dialog open.
    void Refuse(QLineEdit* box, const SettingMessage& message);
    // The proxy setting the two proxy boxes give; nullopt (refused with the message) when the
    // password box is filled but the address names no user.
    std::optional<std::string> ProxyOfBoxes();

    std::filesystem::path m_file;
    LoadedSettings m_loaded;
    UserSettings m_values;
};

} // namespace ardentia
