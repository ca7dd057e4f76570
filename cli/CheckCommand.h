#pragma once
// korvane-cli check: the batch run over every site, with a progress bar on a terminal and a
// summary of what the registry said.

#include "cli/CliSupport.h"

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace ardentia::cli {

struct CheckOptions {
    bool json = false;                  // a JSON line a site, the summary as a JSON object
    bool resume = false;                // continue the last run that did not complete
    std::chrono::milliseconds delay{0}; // between two registry queries
    bool failOnChange = false;          // exit status 3 when any filing changed
    int parallel = 1;                   // registry queries in flight at once
    int ratePerMin = 0;                 // the most query starts in any 60 s; 0: no cap
    std::string proxy;                  // the proxy setting the queries go through
    std::chrono::seconds timeout{3};    // the longest wait for data from the registry
};

// Exit statuses of a check that ran: 130 and 143 when SIGINT or SIGTERM stopped it.
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;
// check --fail-on-change: a run that stored everything it got, in which a filing changed.
inline constexpr int kExitChanged = 3;
// A run given up after registry queries failed one after another for give_up_minutes.
inline constexpr int kExitGivenUp = 4;
// A run that asked the registry and had not one answer (every query failed).
inline constexpr int kExitNoAnswer = 5;
// The most lines of failure reasons a text-mode check prints on standard error.
inline constexpr std::size_t kMostFailureLines = 10;

// Runs the check; per site a JSON line when json. Ends with the summary (a line of text, or a
// JSON object). SIGINT and SIGTERM stop the run at once, a query in flight dropped (a second SIGINT
// ends the program at once). Returns the exit status. Error when the site database or the IP data
// file cannot be opened.
int CheckCommand(const GlobalOptions& options, const CheckOptions& check, std::ostream& out);

} // namespace ardentia::cli
