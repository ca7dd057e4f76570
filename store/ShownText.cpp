/*
 * Maps a stored value to grid text by column. No value gives empty text, the long-text columns are
 * trimmed, checkdate goes through ShownCheckDate, and other columns pass unchanged.
 */
#include "store/ShownText.h"

#include "store/CheckDateShown.h"
#include "text/TextUtils.h"

namespace ardentia {

std::string ShownSiteText(SiteColumn column, std::optional<std::string_view> value) {
    if (!value)
        return {};
    switch (column) {
    case SiteColumn::sitedesc:
    case SiteColumn::sponsor:
    case SiteColumn::siteAddr:
    case SiteColumn::sitename_ba:
    case SiteColumn::siteurl_ba:
        return TrimText(*value);
    case SiteColumn::checkdate:
        return ShownCheckDate(*value);
    default:
        return std::string(*value);
    }
}

} // namespace ardentia
