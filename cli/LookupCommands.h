#pragma once
// korvane-cli's look-ups that touch no site database: the query domain of an address and the
// location entry of an IPv4 address.

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ardentia::cli {

// Per address the query domain, as the batch run reads the address: one line each, empty where
// there is none; with json, one JSON object a line: "address" as given, "host" (the name as
// looked up, or the IP literal; null when there is none), "domain" (null when there is none) and,
// without a domain, "error", why. An address "-" stands for the lines of in, one address a line.
// Error only when in cannot be read.
void DomainCommand(const std::vector<std::string>& addresses, bool json, std::istream& in,
                   std::ostream& out);

// One JSON object a line per address. An address "-" stands for the lines of in, one address a
// line. Error only when the data file cannot be opened or in cannot be read; a failed look-up is
// reported in its line and the run goes on.
void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::istream& in, std::ostream& out);

} // namespace ardentia::cli
