#pragma once
// The program's file dialogs and the seam tests answer them through: while answering, a dialog
// is not shown but noted, and given the next queued answer instead (an empty answer is a cancel).

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace ardentia {

class FileDialogs {
public:
    // The import's dialog: "*.txt" files; accepts the name of a file that does not exist.
    static QFileDialog* MakeOpenDialog1(QWidget* parent);
    // The export's dialog: "*.xls" files, default extension ".xls", an existing file replaced
    // without a question.
    static QFileDialog* MakeSaveDialog1(QWidget* parent);

    // Shows the dialog modally. The chosen file, or an empty text when the user cancelled.
    static QString Ask(QFileDialog& dialog);

    struct Asked {
        QString title;
        QStringList nameFilters;
        QString defaultSuffix;
        QFileDialog::AcceptMode mode;
    };

    // Tests only.
    static void StartAnswering();
    static void StopAnswering();
    static void QueueAnswer(const QString& path);
    static std::vector<Asked> TakeAsked();
};

} // namespace ardentia
