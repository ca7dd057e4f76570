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

// QDesktopServices::openUrl.
bool OpenUrlOnDesktop(const QUrl& url);

// The address as the box names it: a local file by its path, anything else as written.
QString ShownPageAddress(const QUrl& url);

// Opens url with open. A local file that does not exist is not handed on: the box says
// "关于页面文件不存在：<path>". When open fails the box says "无法打开网页：<address>". True when
// the page was handed to a program.
bool OpenPage(QWidget* parent, const QUrl& url, const UrlOpener& open = OpenUrlOnDesktop);

// The box of an address that cannot be opened at all (not a web address).
void ReportPageNotOpened(QWidget* parent, const QString& address);

} // namespace ardentia
