#pragma once
// What a screen reader reads of the site grid: a table of the rows and columns that are shown,
// in the order they are shown. Rows hidden by "只看变化" and columns hidden from the title menu are
// not in it at all; the columns follow the order the user dragged them into. Each row has its
// indicator as row header, each column its title as column header.

namespace ardentia {

// Makes the accessibility layer describe every SiteGrid this way. Safe to call more than once.
void InstallSiteGridAccessible();

} // namespace ardentia
