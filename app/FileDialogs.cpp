#include "app/FileDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <deque>
#include <utility>

namespace ardentia {

namespace {

struct Answers {
    bool answering = false;
    std::deque<std::pair<QString, QString>> queued; // answer, name filter
    std::vector<FileDialogs::Asked> asked;
};

Answers& TheAnswers() {
    static Answers answers;
    return answers;
}

} // namespace

QString FileDialogs::Ask(QFileDialog& dialog) {
    Answers& answers = TheAnswers();
    if (answers.answering) {
        answers.asked.push_back({dialog.windowTitle(), dialog.nameFilters(), dialog.defaultSuffix(),
                                 dialog.acceptMode()});
        if (answers.queued.empty())
            return {};
        auto [answer, nameFilter] = answers.queued.front();
        answers.queued.pop_front();
        if (!nameFilter.isEmpty())
            dialog.selectNameFilter(nameFilter);
        return answer;
    }
    const int result = dialog.exec();
    // A name typed and confirmed with Enter while the name box listed completions closes the
    // dialog but leaves the list on the screen, where it would swallow the next click.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        if (completer->popup() && completer->popup()->isVisible())
            completer->popup()->hide();
    }
    if (result != QDialog::Accepted)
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

void FileDialogs::QueueAnswer(const QString& path, const QString& nameFilter) {
    TheAnswers().queued.emplace_back(path, nameFilter);
}

std::vector<FileDialogs::Asked> FileDialogs::TakeAsked() {
    std::vector<Asked> asked;
    asked.swap(TheAnswers().asked);
    return asked;
}

} // namespace ardentia
