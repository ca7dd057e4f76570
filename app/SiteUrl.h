#pragma once
// The web address that a site's siteurl value is opened at. The value comes from imported files
// and from the registry's answers, so it is never handed to the desktop as it stands: only an
// http or https address with a host is opened, and a bare host ("www.example.com",
// "example.com:8080/x") becomes an http address. Any other scheme (file:, javascript:, a program's
// own scheme) opens nothing.

#include <QString>
#include <QUrl>
#include <optional>

namespace ardentia {

std::optional<QUrl> SiteAddressUrl(const QString& siteurl);

} // namespace ardentia
