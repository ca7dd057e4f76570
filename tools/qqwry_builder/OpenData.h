#pragma once
// Turns the open IP data sets into the ranges of the shipped data file: countries from
// @ip-location-db/geo-whois-asn-country, operators from @ip-location-db/asn (both the numeric
// IPv4 CSV forms), country names in Chinese from iso-codes.

#include "LocationFile.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ardentia::tools {

// ISO 3166-1 alpha-2 code -> Chinese country name (UTF-8): the zh_CN translation of the common
// name where iso-codes has one, else of the name.
std::unordered_map<std::string, std::string> ReadCountryNames(const std::string& isoJsonPath,
                                                              const std::string& zhCatalogPath);

struct OpenDataSummary {
    std::size_t countryRows = 0;
    std::size_t operatorRows = 0;
    std::vector<std::string> unnamedCodes; // codes with no Chinese name, kept as the code
};

// Ranges covering the whole IPv4 space in ascending order: each has one country text (the
// Chinese name in GBK, empty where no country is known) and one area text (the operator's name
// in GBK, empty where none is known). Where ranges of one data set overlap, the narrower wins.
// Throws BuildError for a file that cannot be read or a malformed row.
std::vector<LocationRange>
MergeOpenData(const std::string& countryCsvPath, const std::string& operatorCsvPath,
              const std::unordered_map<std::string, std::string>& countryNames,
              OpenDataSummary& summary);

} // namespace ardentia::tools
