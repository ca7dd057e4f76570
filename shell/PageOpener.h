#pragma once
// Opening a page in the desktop's browser, with a box that says so when it cannot be done: a
// local page (the about page) that is missing, or a page no browser could be started for. The
// desktop's own handler may fail silently; where it says it failed, the user hears it.

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace ardentia {

// Hands an address to the desktop; false when no program took it.
using UrlOpener = std::function<bool(const QUrl&)>;

// Hands the address to the desktop's opener (xdg-open) without waiting for it. False when the
// opener is not there. When it cannot start, or ends with a failure (no program for the page:
// xdg-open exits non-zero) within kOpenerJudgedFor, the box "无法打开网页：<address>" says so
// then, over the active window. An opener still running after that time is the browser itself,
// and what it ends with says nothing about the page.
bool OpenUrlOnDesktop(const QUrl& url);

inline constexpr int kOpenerJudgedForMs = 30000;

// Tests only: the program OpenUrlOnDesktop starts with the address (default: xdg-open, found on
// the PATH). Empty restores the default.
void SetDesktopOpener(const QString& program);

// The address as the box names it: a local file by its path, anything else as written.
QString ShownPageAddress(const QUrl& url);

// Opens url with open. A local file that does not exist is not handed on: the box says
// "关于页面文件不存在：<path>". When open fails the box says "无法打开网页：<address>". True when
// the page was handed to a program.
bool OpenPage(QWidget* parent, const QUrl& url, const UrlOpener& open = OpenUrlOnDesktop);

// The box of an address that cannot be opened at all (not a web address).
void ReportPageNotOpened(QWidget* parent, const QString& address);

} // namespace ardentia
