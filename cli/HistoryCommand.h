#pragma once
// korvane-cli history: every stored check result, one site's or all, oldest first.

#include "cli/CliSupport.h"

#include <cstdint>
#include <optional>
#include <ostream>

namespace ardentia::cli {

// One line a result: tab-separated texts, or a JSON object with id, checked_at, outcome, the
// seven result columns (null where there is no value) and changed. Error when the database cannot
// be opened or there is no site with the id.
void HistoryCommand(const GlobalOptions& options, std::optional<std::int64_t> id, bool changesOnly,
                    bool json, std::ostream& out);

} // namespace ardentia::cli
