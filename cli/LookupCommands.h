#pragma once
// korvane-cli's look-ups that touch no site database: the query domain of an address and the
// location entry of an IPv4 address.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ardentia::cli {

// One query domain a line, derived as the batch run derives it (ASCII lower-casing first).
void DomainCommand(const std::vector<std::string>& addresses, std::ostream& out);

// One JSON object a line per address. Error only when the data file cannot be opened; a failed
// look-up is reported in its line.
void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::ostream& out);

} // namespace ardentia::cli
