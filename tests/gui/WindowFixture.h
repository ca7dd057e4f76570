#pragma once
// The main window on a fresh site database of the test's own, the message boxes and file dialogs
// answered by the test, and a way to act in the site dialog while a command holds it open.

#include "GuiFixture.h"
#include "TypeText.h"
#include "app/BatchCheck.h"
#include "app/FileDialogs.h"
#include "app/SiteGrid.h"
#include "app/SiteGridModel.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "siteedit/uFrmSite_Edit.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>

namespace ardentia::test {

class SiteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetGridLayout();
        CreateSiteDatabaseFile(dir / "SiteDB.dll");
        if (const char* bin = std::getenv("ARDENTIA_BIN_DIR"))
            std::filesystem::create_symlink(std::filesystem::path(bin) / "QQWry.Dat",
                                            dir / "QQWry.Dat");
        MessageBox::StartRecording();
        FileDialogs::StartAnswering();
    }

    void TearDown() override {
        for (const auto& timer : m_pending)
            delete timer.data(); // waited for a dialog that never came
        window.reset();
        DestroyAllNotices();
        FileDialogs::StopAnswering();
        MessageBox::StopRecording();
    }

    virtual AppSettings settings() {
        AppSettings s;
        s.registryHost = "127.0.0.1:9"; // nothing listens there
        s.homePage = QUrl(QStringLiteral("https://ardentia.example/"));
        s.dataDirectory = QString::fromStdString(dir.path().string());
        return s;
    }

    // Makes the window, shows it as the program does and lets its first showing open the list.
    void openWindow() {
        window = std::make_unique<TFrm_Main>(settings());
        QObject::connect(window.get(), &TFrm_Main::Ended, [this] { ++ended; });
        window->showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(20);
    }

    SiteDataset& list() { return window->AdoSiteInfo; }
    SiteGridModel& model() { return window->DBGridEh1->siteModel(); }

    // Stores a site through the window's list.
    void seed(const SiteValues& values) {
        list().append();
        for (const auto& [column, text] : values)
            list().setFieldText(column, text);
        list().post();
    }

    // Runs action on the site dialog once a command has opened it. The action must close the
    // dialog; one left open counts as a failure and is closed, so that the command returns.
    void onSiteDialog(std::function<void(TFrmSite_Edit&)> action) {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
            auto* dialog = qobject_cast<TFrmSite_Edit*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            action(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the site dialog was left open";
                dialog->reject();
            }
        });
        timer->start();
        m_pending.push_back(timer);
    }

    // Clicks a toolbar button as the user would.
    static void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }

    // Types text into a box as a user does (see TypeText).
    static void type(QWidget* box, const QString& text) { TypeText(box, text); }
    static void type(QWidget* box, const char* utf8) { TypeText(box, utf8); }

    std::vector<std::optional<std::string>> columnInFile(SiteColumn column) {
        SiteDatabase other;
        other.open(dir / "SiteDB.dll");
        SiteDataset fresh(other);
        fresh.RefreshSiteList();
        std::vector<std::optional<std::string>> values;
        for (fresh.first(); !fresh.eof(); fresh.next())
            values.push_back(fresh.isNull(column) ? std::nullopt
                                                  : std::optional(fresh.fieldText(column)));
        return values;
    }

    GuiTempDir dir;
    std::unique_ptr<TFrm_Main> window;
    int ended = 0; // times the window closed for good

private:
    std::vector<QPointer<QTimer>> m_pending;
};

} // namespace ardentia::test
