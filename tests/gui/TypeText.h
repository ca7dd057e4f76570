#pragma once
// Typing into a box as a user does: ASCII as key presses, anything else as an input method
// commits it, one character at a time.

#include <QApplication>
#include <QInputMethodEvent>
#include <QString>
#include <QTest>
#include <QWidget>

namespace ardentia::test {

inline void TypeText(QWidget* box, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() < 127) {
            QTest::keyClick(box, static_cast<char>(c.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(box, &commit);
        }
    }
}

inline void TypeText(QWidget* box, const char* utf8) {
    TypeText(box, QString::fromUtf8(utf8));
}

} // namespace ardentia::test
