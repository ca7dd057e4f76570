#pragma once
// Reading and replacing a small text file whole, for the settings file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

// The file's bytes; nullopt when there is no file. Throws std::system_error when it cannot be
// read (no access, a folder, a read error).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// Writes bytes to a new file beside file and renames it over file, so that the file is either
// the old one or the whole new one. A symbolic link is followed: its target is replaced. Keeps
// the old file's permissions; a new file is readable by all and writable by its owner, as
// QSettings makes it. ownerOnly: readable and writable by its owner only, whatever it was. Makes
// the folder when missing. Throws std::system_error.
void ReplaceWholeFile(const std::filesystem::path& file, std::string_view bytes,
                      bool ownerOnly = false);

} // namespace ardentia
