/*
 * Answers with the test source when one is set, otherwise with the primary screen, and with a
 * fixed area when there is no screen.
 */
#include "shell/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>

namespace ardentia {
namespace {

const QRect kFallbackArea(0, 0, 1024, 768);

std::function<QRect()>& Source() {
    static std::function<QRect()> source;
    return source;
}

} // namespace

QRect ReadWorkArea() {
    if (Source())
        return Source()();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return kFallbackArea;
    const QRect area = screen->availableGeometry();
    // An empty available area falls back to the whole screen.
    return area.isEmpty() ? screen->geometry() : area;
}

int ReadScreenHeight() {
    // Reads the screen itself, so a test source does not change it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : kFallbackArea.height();
}

void SetWorkAreaSource(std::function<QRect()> source) {
    Source() = std::move(source);
}

} // namespace ardentia
