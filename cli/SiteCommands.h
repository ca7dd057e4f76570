#pragma once
// The commands of korvane-cli that read or change the site list. Each prints to out, raises
// Error for the user and returns nothing.

#include "cli/CliSupport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace ardentia::cli {

void InitCommand(const std::filesystem::path& file);
void ListCommand(const GlobalOptions& options, bool json, std::ostream& out);
void AddCommand(const GlobalOptions& options, const std::string& name, const std::string& address,
                std::ostream& out);
void EditCommand(const GlobalOptions& options, std::int64_t id,
                 const std::optional<std::string>& name, const std::optional<std::string>& address);
void DeleteCommand(const GlobalOptions& options, std::int64_t id);
// Reads the whole file (by its extension) before anything is stored; prints the number of sites
// added on out, and on err how many rows were duplicates and how many had no address (when there
// are any).
// skipExisting leaves the duplicates out.
void ImportCommand(const GlobalOptions& options, const std::filesystem::path& file,
                   bool skipExisting, std::ostream& out, std::ostream& err);
void ExportCommand(const GlobalOptions& options, const std::filesystem::path& file);

} // namespace ardentia::cli
