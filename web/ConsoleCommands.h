#pragma once
// korvane-cli's commands of the console: serve, user add|list|passwd|delete and
// token add|list|revoke. Each takes plain values and streams, prints what the user reads and
// throws Error with a message for the user when it cannot do its work.

#include "settings/UserSettings.h"
#include "web/AccessStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace ardentia::web {

struct ServeOptions {
    std::filesystem::path database;     // SiteDB.dll
    std::filesystem::path settingsFile; // the user's settings file
    UserSettings settings;              // as read from it
    std::optional<std::string> listen;  // --listen: over web_listen
};

// Serves the database until waitForStop returns (by default: until SIGINT or SIGTERM), then
// stops taking requests, lets the answers in hand go out and returns. Says where it listens on
// out. Error (before anything listens) when the listen address is not valid, is not loopback while
// no user exists, the TLS files are not both given or cannot be read, or the address is taken.
// ready, when given, hears the port once the server takes connections.
void ServeCommand(const ServeOptions& options, std::ostream& out,
                  const std::function<void()>& waitForStop = {},
                  const std::function<void(unsigned short)>& ready = {});

void UserAddCommand(const std::filesystem::path& database, const std::string& name, Role role,
                    const std::string& password, std::ostream& out);
void UserListCommand(const std::filesystem::path& database, std::ostream& out);
void UserPasswdCommand(const std::filesystem::path& database, const std::string& name,
                       const std::string& password, std::ostream& out);
void UserDeleteCommand(const std::filesystem::path& database, const std::string& name,
                       std::ostream& out);

// Prints the new token alone on a line of out (the only time it is shown), and on err what it is.
void TokenAddCommand(const std::filesystem::path& database, const std::string& label, Role role,
                     std::optional<int> days, std::ostream& out, std::ostream& err);
void TokenListCommand(const std::filesystem::path& database, std::ostream& out);
void TokenRevokeCommand(const std::filesystem::path& database, std::int64_t id, std::ostream& out);

// The password of --password-stdin: the first line of in, without its line end. Error when in
// holds no line.
std::string PasswordFromStream(std::istream& in);
// A new password typed twice at the terminal (/dev/tty) without echo. Error when there is no
// terminal (then --password-stdin is the way) or the two differ.
std::string NewPasswordFromTerminal();

} // namespace ardentia::web
