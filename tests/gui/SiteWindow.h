/*
 * Builds a widget holding the site database, the site dataset and a scratch query over one
 * connection, a row of six command buttons, the site grid, a hidden progress bar and an open and a
 * save dialog. It then hands these to a BatchCheck and a SiteListCommands that do the work. Each
 * button's click calls one public handler, which forwards to the batch run or to a command. The
 * constructor opens the database in the settings' data directory and fills the list unless the
 * database is reported missing. The destructor takes down the commands and the grid before the
 * data they refer to.
 */
#pragma once
// A stand-in for the main window while its site commands are built apart from it: the same
// members by the same names (the data components, the grid, the toolbar buttons of the site
// commands, the progress bar, the file dialogs), wired the same way, so that the tests drive
// it as they will drive the main window.

#include "app/AppSettings.h"
#include "app/BatchCheck.h"
#include "app/SiteGrid.h"
#include "app/SiteListCommands.h"
#include "shell/MessageBox.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"

#include <QFileDialog>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <memory>

namespace ardentia::test {

class SiteWindow : public QWidget {
public:
    // AdoConn is handed to the dataset and the scratch query here before the body runs. This works
    // only because AdoConn is declared above them and so is constructed first; reordering the
    // field declarations would hand them an unbuilt connection.
    explicit SiteWindow(AppSettings settings) : AdoSiteInfo(AdoConn), AdoTemp(AdoConn) {
        auto* layout = new QVBoxLayout(this);
        auto* bar = new QWidget(this);
        auto* buttons = new QHBoxLayout(bar);
        // Makes one button with the given caption, adds it to the bar's row and connects its click
        // through a pointer to member. Each handler therefore stays an ordinary public method that
        // can also be called directly.
        const auto button = [&](const char* caption, void (SiteWindow::*handler)()) {
            auto* b = new QToolButton(bar);
            b->setText(QString::fromUtf8(caption));
            buttons->addWidget(b);
            QObject::connect(b, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
            return b;
        };
        ToolButton5 = button("导入网站列表", &SiteWindow::ToolButton5Click);
        ToolButton6 = button("开始检查", &SiteWindow::ToolButton6Click);
        ToolButton1 = button(" 新增网站 ", &SiteWindow::ToolButton1Click);
        ToolButton2 = button("修改网站", &SiteWindow::ToolButton2Click);
        ToolButton4 = button("删除网站", &SiteWindow::ToolButton4Click);
        ToolButton13 = button("导出列表", &SiteWindow::ToolButton13Click);
        layout->addWidget(bar);
        // The grid is built on AdoSiteInfo, so it must not outlive that dataset.
        DBGridEh1 = new SiteGrid(AdoSiteInfo, this);
        layout->addWidget(DBGridEh1);
        ProgressBar1 = new QProgressBar(this);
        // Starts hidden. BatchCheck receives it below by reference.
        ProgressBar1->hide();
        layout->addWidget(ProgressBar1);
        // As the main window makes them.
        OpenDialog1 = new QFileDialog(this, QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setNameFilter(QStringLiteral("*.txt"));
        SaveDialog1 = new QFileDialog(this, QStringLiteral("请输入导出Excel文件名"));
        // Saving over an existing file asks no confirmation.
        SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setFileMode(QFileDialog::AnyFile);
        SaveDialog1->setNameFilter(QStringLiteral("*.xls"));
        SaveDialog1->setDefaultSuffix(QStringLiteral("xls"));

        // The run settings pair the registry host with the location data file, which is the data
        // directory joined with kLocationDataFileName. For example, "/data" gives "/data/"
        // followed by that name.
        BatchRunSettings run{settings.registryHost,
                             std::filesystem::path(settings.dataDirectory.toStdString()) /
                                 std::string(kLocationDataFileName)};
        m_batch = new BatchCheck(AdoConn, AdoSiteInfo, *ProgressBar1, run, this);
        // While a batch runs, the five buttons that change or check the list are disabled. Export
        // (ToolButton13) is left out of the loop and stays usable.
        QObject::connect(m_batch, &BatchCheck::runningChanged, this, [this](bool running) {
            for (QToolButton* b : {ToolButton6, ToolButton5, ToolButton1, ToolButton2, ToolButton4})
                b->setEnabled(!running);
        });
        // The commands keep references to the connection, the dataset, the grid, the batch and
        // both dialogs. That is why the destructor destroys them first.
        m_commands = std::make_unique<SiteListCommands>(AdoConn, AdoSiteInfo, *DBGridEh1, *m_batch,
                                                        *OpenDialog1, *SaveDialog1,
                                                        settings.homePage.toString(), this);
        const OpenResult opened = OpenSiteDatabase(
            AdoConn, std::filesystem::path(settings.dataDirectory.toStdString()));
        // Every outcome except Missing loads the site list into the dataset. A missing database
        // leaves it unloaded.
        if (opened.outcome != OpenOutcome::Missing)
            AdoSiteInfo.RefreshSiteList();
        resize(1100, 500);
    }
    ~SiteWindow() override {
        // Members are destroyed before the QWidget base deletes its child widgets. Without these
        // two steps, the grid would still exist after AdoSiteInfo was gone. The commands go first
        // because they refer to the grid.
        m_commands.reset();
        delete DBGridEh1; // before the list it follows
    }

    // Each handler only forwards. The check button runs the batch directly rather than through the
    // commands.
    void ToolButton5Click() { m_commands->importList(); }
    void ToolButton6Click() { m_batch->run(); }
    void ToolButton1Click() { m_commands->addSite(); }
    void ToolButton2Click() { m_commands->editSite(); }
    void ToolButton4Click() { m_commands->deleteSite(); }
    void ToolButton13Click() { m_commands->exportList(); }

    // These fields are public and named as in the main window, so tests reach them the same way.
    // Their declaration order is relied on by the constructor's initializer list.
    SiteDatabase AdoConn;
    SiteDataset AdoSiteInfo;
    ScratchQuery AdoTemp;
    QToolButton* ToolButton5;
    QToolButton* ToolButton6;
    QToolButton* ToolButton1;
    QToolButton* ToolButton2;
    QToolButton* ToolButton4;
    QToolButton* ToolButton13;
    SiteGrid* DBGridEh1;
    QProgressBar* ProgressBar1;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;

private:
    BatchCheck* m_batch;
    std::unique_ptr<SiteListCommands> m_commands;
};

} // namespace ardentia::test
