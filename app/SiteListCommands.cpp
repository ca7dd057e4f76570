/*
 * Runs the site list's add, edit, delete, import and export commands on a database, dataset, grid,
 * batch check and file dialogs that the caller lends by reference and must keep alive, since only
 * their addresses are kept. Every command first returns at once while the batch check is running,
 * and shows the text of a caught standard exception in an error box. The free functions set up the
 * two file dialogs so that the filter chosen there and the format ChooseExport settles on later
 * agree.
 */
#include "app/SiteListCommands.h"

#include "app/BatchCheck.h"
#include "app/FileDialogs.h"
#include "app/SiteGrid.h"
#include "exchange/SiteExport.h"
#include "exchange/SiteImport.h"
#include "shell/MessageBox.h"
#include "siteedit/uFrmSite_Edit.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <filesystem>

namespace ardentia {

namespace {

std::filesystem::path LocalPath(const QString& path) {
    // QFile::encodeName gives the name in the local file-name encoding, so a path with non-ASCII
    // characters reaches std::filesystem as the platform expects it.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

void ShowError(QWidget* window, const std::exception& error) {
    MessageBox::Error(window, QString::fromUtf8(error.what()));
}

} // namespace

SiteListCommands::SiteListCommands(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo,
                                   SiteGrid& DBGridEh1, const BatchCheck& batch,
                                   QFileDialog& OpenDialog1, QFileDialog& SaveDialog1,
                                   QString homePage, QWidget* window)
    : m_database(&AdoConn), m_list(&AdoSiteInfo), m_grid(&DBGridEh1), m_batch(&batch),
      m_openDialog(&OpenDialog1), m_saveDialog(&SaveDialog1), m_homePage(std::move(homePage)),
      m_window(window) {}

bool SiteListCommands::listBusy() const {
    return m_batch->isRunning();
}

void SiteListCommands::addSite() {
    if (listBusy() || !m_database->isConnected())
        return;
    TFrmSite_Edit dialog(*m_list, m_homePage, m_window);
    try {
        // If the append throws, no pending record exists, so returning early needs no cancel.
        m_list->append();
    } catch (const std::exception& error) {
        ShowError(m_window, error);
        return;
    }
    dialog.exec();
    // What was not saved is not kept: a record stored unasked at the next move could lack its
    // name or address.
    if (m_list->state() == DatasetState::Inserting)
        m_list->cancel();
}

void SiteListCommands::editSite() {
    if (listBusy() || !m_list->isOpen() || m_list->isEmpty())
        return;
    TFrmSite_Edit dialog(*m_list, m_homePage, m_window);
    dialog.exec();
    try {
        // Reloaded however the dialog was closed; a failing reload is only reported.
        m_list->RefreshSiteList();
    } catch (const std::exception& error) {
        ShowError(m_window, error);
    }
}

void SiteListCommands::deleteSite() {
    if (listBusy() || !m_list->isOpen() || m_list->isEmpty())
        return;
    if (!MessageBox::Confirm(m_window, QStringLiteral("删除网站"),
                             QStringLiteral("您真的要删除当前网站记录吗？"),
                             QMessageBox::Information))
        return;
    try {
        m_list->deleteCurrent();
    } catch (const std::exception& error) {
        ShowError(m_window, error);
    }
}

void SiteListCommands::importList() {
    if (listBusy())
        return;
    const QString file = FileDialogs::Ask(*m_openDialog);
    if (file.isEmpty())
        return;
    try {
        const ImportedSites read = ReadImportSites(LocalPath(file));
        // One flag per read site, in the order of read.sites; for example, flags {false, true,
        // true} make the question name 2 sites.
        std::vector<bool> duplicates = FindImportDuplicates(*m_list, read.sites);
        const auto count = std::count(duplicates.begin(), duplicates.end(), true);
        std::vector<bool> skip;
        if (count > 0) {
            // Nothing is stored before the answer.
            const auto answer = MessageBox::AskYesNoCancel(
                m_window, QStringLiteral("文件中有 %1 个网站已在列表中，是否跳过？").arg(count));
            // Yes hands the flags over as the skip list; No leaves skip empty so every site is
            // stored; any other answer returns before anything is stored.
            if (answer == QMessageBox::Yes)
                skip = std::move(duplicates);
            else if (answer != QMessageBox::No)
                return;
        }
        // With no duplicates, skip stays empty, the same as a No answer.
        StoreImportSites(*m_list, *m_database, read.sites, skip);
    } catch (const std::exception& error) {
        ShowError(m_window, error);
    }
}

void SiteListCommands::exportList() {
    // The run writes results meanwhile: an export then would show half a run.
    if (listBusy())
        return;
    const QString file = FileDialogs::Ask(*m_saveDialog);
    if (file.isEmpty())
        return;
    // Outside the try, because it only compares strings and cannot fail on the file.
    const ExportChoice choice = ChooseExport(file, m_saveDialog->selectedNameFilter());
    try {
        ExportSiteList(*m_list, LocalPath(choice.file), m_grid->exportColumns(), choice.format);
    } catch (const std::exception& error) {
        ShowError(m_window, error);
    }
}

void SetUpImportDialog(QFileDialog& dialog) {
    const QString all = QString::fromUtf16(kImportListFilter);
    dialog.setNameFilters({all, QString::fromUtf16(kTextListFilter),
                           QString::fromUtf16(kCsvListFilter), QString::fromUtf16(kXlsxFilter),
                           QString::fromUtf16(kXlsFilter)});
    // The combined filter is selected first, so that files of every list kind are shown when the
    // dialog opens.
    dialog.selectNameFilter(all);
}

void SetUpExportDialog(QFileDialog& dialog) {
    const QString xlsx = QString::fromUtf16(kXlsxFilter);
    dialog.setNameFilters({xlsx, QString::fromUtf16(kXlsFilter)});
    dialog.selectNameFilter(xlsx);
    dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    // The dialog is the connection's context, so the connection ends with the dialog and the
    // by-reference capture is never used after it.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) {
                         dialog.setDefaultSuffix(filter == QString::fromUtf16(kXlsFilter)
                                                     ? QStringLiteral("xls")
                                                     : QStringLiteral("xlsx"));
                     });
}

// For example, "report" under the .xls filter gives "report.xls" as Xls, "a.XLSX" stays as it is
// as Xlsx, and "a.txt" under an unknown filter gives "a.txt.xlsx".
ExportChoice ChooseExport(const QString& file, const QString& nameFilter) {
    if (file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return {file, ExportFormat::Xlsx};
    if (file.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive))
        return {file, ExportFormat::Xls};
    if (nameFilter == QString::fromUtf16(kXlsFilter))
        return {file + QStringLiteral(".xls"), ExportFormat::Xls};
    return {file + QStringLiteral(".xlsx"), ExportFormat::Xlsx};
}

} // namespace ardentia
