/*
 * Routes every message box through Ask, which either shows a modal QMessageBox or, while
 * recording, notes the box and returns a queued answer. The recording state is one process-wide
 * Recorder. StartRecording resets it and turns it on, and QueueAnswer and TakeShown feed and drain
 * it. StopRecording resets it to off, dropping whatever is left.
 */
#include "shell/MessageBox.h"

#include "shell/ReasonText.h"

#include "shell/Title.h"

namespace ardentia {
namespace {

struct Recorder {
    bool recording = false;
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<MessageBox::Shown> shown;
};

Recorder& TheRecorder() {
    static Recorder recorder;
    return recorder;
}

} // namespace

void MessageBox::Information(QWidget* parent, const QString& text) {
    Ask(parent, QMessageBox::Information, QStringLiteral("提示信息"), text, QMessageBox::Ok);
}

bool MessageBox::Confirm(QWidget* parent, const QString& caption, const QString& text,
                         QMessageBox::Icon icon) {
    // Cancel, Escape and the close button all give false.
    return Ask(parent, icon, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

void MessageBox::Error(QWidget* parent, const QString& text) {
    // The error of a failed command: its reason may come from SQLite or the HTTP client.
    Ask(parent, QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), ReasonText(text),
        QMessageBox::Ok);
}

QMessageBox::StandardButton MessageBox::Ask(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    Recorder& recorder = TheRecorder();
    if (recorder.recording) {
        // Noted before answering, so a box answered from an empty queue still appears in
        // TakeShown.
        recorder.shown.push_back({icon, caption, text});
        if (recorder.answers.empty())
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        const QMessageBox::StandardButton answer = recorder.answers.front();
        recorder.answers.pop_front();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    // Enter picks Yes when it is offered, otherwise Ok.
    box.setDefaultButton(buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    // Closing the box with Escape or its close button counts as the safe answer.
    if (buttons.testFlag(QMessageBox::Cancel))
        box.setEscapeButton(QMessageBox::Cancel);
    // For standard buttons exec() returns the chosen button's value, so the cast yields a
    // StandardButton.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBox::AskYesNoCancel(QWidget* parent, const QString& text) {
    return Ask(parent, QMessageBox::Question, QStringLiteral("提示信息"), text,
               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

void MessageBox::StartRecording() {
    // A fresh Recorder drops answers and notes left from an earlier test before recording starts.
    TheRecorder() = Recorder{};
    TheRecorder().recording = true;
}

void MessageBox::StopRecording() {
    TheRecorder() = Recorder{};
}

void MessageBox::QueueAnswer(QMessageBox::StandardButton answer) {
    TheRecorder().answers.push_back(answer);
}

std::vector<MessageBox::Shown> MessageBox::TakeShown() {
    std::vector<Shown> shown;
    // Swapping hands the notes over and leaves the recorder's list empty for the next check.
    shown.swap(TheRecorder().shown);
    return shown;
}

} // namespace ardentia
