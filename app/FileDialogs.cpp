#include "app/FileDialogs.h"

#include <deque>

namespace ardentia {

namespace {

struct Answers {
    bool answering = false;
    std::deque<QString> queued;
    std::vector<FileDialogs::Asked> asked;
};

Answers& TheAnswers() {
    static Answers answers;
    return answers;
}

QFileDialog* MakeDialog(QWidget* parent, const QString& title, const QString& pattern) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QString());
    // Shown as the pattern alone, matching it.
    dialog->setNameFilter(pattern + QStringLiteral(" (") + pattern + QStringLiteral(")"));
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    return dialog;
}

} // namespace

QFileDialog* FileDialogs::MakeOpenDialog1(QWidget* parent) {
    QFileDialog* dialog = MakeDialog(parent, QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"),
                                     QStringLiteral("*.txt"));
    dialog->setObjectName(QStringLiteral("OpenDialog1"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    return dialog;
}

QFileDialog* FileDialogs::MakeSaveDialog1(QWidget* parent) {
    QFileDialog* dialog =
        MakeDialog(parent, QStringLiteral("请输入导出Excel文件名"), QStringLiteral("*.xls"));
    dialog->setObjectName(QStringLiteral("SaveDialog1"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("xls"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    return dialog;
}

QString FileDialogs::Ask(QFileDialog& dialog) {
    Answers& answers = TheAnswers();
    if (answers.answering) {
        answers.asked.push_back(
            {dialog.windowTitle(), dialog.nameFilters(), dialog.defaultSuffix(), dialog.acceptMode()});
        if (answers.queued.empty())
            return {};
        QString answer = answers.queued.front();
        answers.queued.pop_front();
        return answer;
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

void FileDialogs::StartAnswering() {
    TheAnswers() = Answers{};
    TheAnswers().answering = true;
}

void FileDialogs::StopAnswering() {
    TheAnswers() = Answers{};
}

void FileDialogs::QueueAnswer(const QString& path) {
    TheAnswers().queued.push_back(path);
}

std::vector<FileDialogs::Asked> FileDialogs::TakeAsked() {
    std::vector<Asked> asked;
    asked.swap(TheAnswers().asked);
    return asked;
}

} // namespace ardentia
