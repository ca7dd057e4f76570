#pragma once
// The program's message boxes: information, a confirmation question and the error box of a failed
// command. Tests switch to recording: boxes are then not shown but noted, and answered from a
// queue of answers the test gives beforehand.

#include <QMessageBox>
#include <QString>
#include <deque>
#include <vector>

class QWidget;

namespace ardentia {

class MessageBox {
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
    };

    // "提示信息", the information icon and an OK button.
    static void Information(QWidget* parent, const QString& text);

    // The given caption, the question icon (or the one given), OK and Cancel buttons. True when
    // the answer is OK.
    static bool Confirm(QWidget* parent, const QString& caption, const QString& text,
                        QMessageBox::Icon icon = QMessageBox::Question);

    // "提示信息", the question icon, Yes, No and Cancel buttons ("是", "否", "取消"). Escape and
    // the close button answer Cancel.
    static QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& text);

    // The error box: the program's title as caption, the error icon and an OK button.
    static void Error(QWidget* parent, const QString& text);

    // Tests only. While recording, each box is noted and answered with the next queued answer
    // (OK when the queue is empty) instead of being shown.
    static void StartRecording();
    static void StopRecording();
    static void QueueAnswer(QMessageBox::StandardButton answer);
    static std::vector<Shown> TakeShown();

private:
    static QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& caption, const QString& text,
                                           QMessageBox::StandardButtons buttons);
};

} // namespace ardentia
