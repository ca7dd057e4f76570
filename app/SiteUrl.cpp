/*
 * Turns a stored siteurl value into an http or https QUrl with a host, or into nothing.
 */
#include "app/SiteUrl.h"

#include "app/TrimControls.h"

#include <QRegularExpression>

namespace ardentia {

namespace {

// "name:" at the start that is not "host:port": the text names a scheme of its own.
bool NamesOtherScheme(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // "example.com:8080/x" matches both patterns and counts as a host, while "mailto:a" matches
    // only the scheme pattern.
    static const QRegularExpression hostPort(QStringLiteral("^[^:/?#]+:[0-9]+(?:[/?#].*)?$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    return scheme.match(text).hasMatch() && !hostPort.match(text).hasMatch();
}

} // namespace

std::optional<QUrl> SiteAddressUrl(const QString& siteurl) {
    const QString text = TrimControls(siteurl);
    if (text.isEmpty())
        return std::nullopt;

    QString candidate = text;
    if (!text.contains(QStringLiteral("://"))) {
        if (NamesOtherScheme(text))
            return std::nullopt;
        // Without "://", a bare host becomes an http address before it is parsed.
        candidate = QStringLiteral("http://") + text;
    }
    // StrictMode rejects malformed text rather than correcting it.
    const QUrl url(candidate, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace ardentia
