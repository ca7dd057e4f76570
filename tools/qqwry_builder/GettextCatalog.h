#pragma once
// Reader of a compiled gettext catalogue (.mo): the translations of the plain messages.

#include <string>
#include <unordered_map>

namespace ardentia::tools {

// Original text -> translated text (UTF-8 as the catalogues of iso-codes are). Entries with a
// context or plural forms, and the header entry, are left out. Throws BuildError for a file that
// cannot be read or is not a catalogue.
std::unordered_map<std::string, std::string> ReadGettextCatalog(const std::string& path);

} // namespace ardentia::tools
