#pragma once
// The application object of the desktop program: its names (title "Ardentia", X11 class
// "Korvane"), Qt's own texts in Chinese, the program icon, and the error box that reports an
// error escaping an event handler while the program goes on.

#include "shell/Title.h"

#include <QApplication>

namespace ardentia {

// Loads Qt's Chinese texts (buttons of message boxes, file dialogs). False when the translation
// is not installed; the texts then stay English.
bool InstallChineseTranslation(QCoreApplication& app);

// The program's icon, from the resources.
QIcon ProgramIcon();

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ardentia
