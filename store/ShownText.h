#pragma once
// The text the site grid shows for a value, shared by every view of the list (the desktop grid,
// korvane-cli's table) so that they agree.

#include "store/SiteSchema.h"

#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

// The shown text of a stored value (UTF-8; nullopt for no value, shown empty): for the long-text
// columns sitedesc, sponsor, siteAddr, sitename_ba and siteurl_ba the value without its leading
// and trailing bytes of value 32 or less; for checkdate ShownCheckDate; for the others the value
// as stored.
std::string ShownSiteText(SiteColumn column, std::optional<std::string_view> value);

} // namespace ardentia
