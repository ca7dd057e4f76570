#pragma once
// korvane-cli check: the batch run over every site, with a progress bar on a terminal and a
// summary of what the registry said.

#include "cli/CliSupport.h"

#include <ostream>

namespace ardentia::cli {

// Runs the check; per site a JSON line when json. Ends with the summary (a line of text, or a
// JSON object). Error when the site database or the IP data file cannot be opened.
void CheckCommand(const GlobalOptions& options, bool json, std::ostream& out);

} // namespace ardentia::cli
