#pragma once
// How checkdate is shown to the user: in the grid, in the export file, in korvane-cli's table.

#include <string>
#include <string_view>

namespace ardentia {

// The shown form of a stored checkdate ("YYYY-MM-DD HH:MM:SS"): the date "YYYY-MM-DD" and, unless
// the time is exactly midnight, a blank and the time "HH:MM:SS". The form is fixed, not taken from
// the locale, so the grid, the export and the command line agree on every machine. A text that
// is not a stored date is shown as it is.
std::string ShownCheckDate(std::string_view stored);

} // namespace ardentia
