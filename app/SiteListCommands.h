#pragma once
// The main window's commands on the site list: add (ToolButton1Click), edit (ToolButton2Click),
// delete (ToolButton4Click), import (ToolButton5Click) and export (ToolButton13Click), with their
// dialogs. An error of a command is shown in an error box and the program goes on. While a batch
// check runs, the commands that change the list do nothing: the run owns the list's cursor.

#include "exchange/SiteExport.h"

#include <QString>

class QFileDialog;
class QWidget;

namespace ardentia {

// The save dialog's filters of the export, the workbook first.
inline constexpr char16_t kXlsxFilter[] = u"Excel 工作簿 (*.xlsx)";
inline constexpr char16_t kXlsFilter[] = u"Excel 97-2003 工作簿 (*.xls)";

// The open dialog's filters of the import: every kind of list file first, then each on its own.
inline constexpr char16_t kImportListFilter[] = u"网站列表 (*.txt *.csv *.xlsx *.xls)";
inline constexpr char16_t kTextListFilter[] = u"文本文件 (*.txt)";
inline constexpr char16_t kCsvListFilter[] = u"CSV 文件 (*.csv)";

// Gives the import's open dialog its filters, every list file chosen.
void SetUpImportDialog(QFileDialog& dialog);

// Gives the export's save dialog the filters of both Excel formats, the workbook chosen; the
// extension a name without one gets follows the chosen filter.
void SetUpExportDialog(QFileDialog& dialog);

struct ExportChoice {
    QString file;
    ExportFormat format;
};

// What a name chosen in the export's dialog under a filter asks for: a name ending in .xlsx or
// .xls is written in that format; any other name in the filter's format, with its extension
// added. An unknown filter counts as the workbook's.
ExportChoice ChooseExport(const QString& file, const QString& nameFilter);

class BatchCheck;
class SiteDatabase;
class SiteDataset;
class SiteGrid;

class SiteListCommands {
public:
    // homePage: shown and opened by the edit dialog's header label. window: the parent of the
    // dialogs and message boxes. The file dialogs are the window's.
    SiteListCommands(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, SiteGrid& DBGridEh1,
                     const BatchCheck& batch, QFileDialog& OpenDialog1, QFileDialog& SaveDialog1,
                     QString homePage, QWidget* window);

    // Appends a pending record and edits it in the site dialog; a record still pending when the
    // dialog closes (nothing saved since the last save) is dropped.
    void addSite();
    // Edits the current record in the site dialog, then reloads the list.
    void editSite();
    // Deletes the current record after a question.
    void deleteSite();
    // Appends the sites of a chosen list file (a text file one a line, .csv, .xlsx or .xls), read
    // whole first. When some are already in the list (or earlier in the file) it asks whether to
    // skip them: Yes skips, No adds them all, Cancel imports nothing.
    void importList();
    // Writes the grid's visible columns of every record to a chosen Excel file, in the format
    // of the chosen filter or name (ChooseExport).
    void exportList();

private:
    bool listBusy() const;

    SiteDatabase* m_database;
    SiteDataset* m_list;
    SiteGrid* m_grid;
    const BatchCheck* m_batch;
    QFileDialog* m_openDialog;
    QFileDialog* m_saveDialog;
    QString m_homePage;
    QWidget* m_window;
};

} // namespace ardentia
