#pragma once
// The seam the program's file dialogs are asked through: while tests answer, a dialog is not
// shown but noted, and given the next queued answer instead (an empty answer is a cancel).

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <vector>

namespace ardentia {

class FileDialogs {
public:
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
    // nameFilter: the filter the user picks along with the answer; empty keeps the dialog's.
    static void QueueAnswer(const QString& path, const QString& nameFilter = {});
    static std::vector<Asked> TakeAsked();
};

} // namespace ardentia
