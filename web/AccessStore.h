#pragma once
// Who may use the console: its users (a name, a role and an Argon2id hash of the password) and
// the API tokens of scripts (a label, a role and the SHA-256 of the token), kept in the site
// database so that korvane-cli manages them whether the server runs or not. The tables are created
// the first time they are needed, in one transaction; siteinfo is never altered, so the file still
// opens in earlier versions, which do not look at them. There is no built-in user.

#include "text/Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {
class SiteDatabase;
}

namespace ardentia::web {

// What a user or token may do; each role may do everything the one before it may.
enum class Role {
    Viewer = 1, // reads everything but the settings
    Editor = 2, // also changes the list and starts and stops checks
    Admin = 3,  // also reads and changes the settings, users and tokens
};
std::string_view RoleName(Role role); // "viewer", "editor", "admin"
std::optional<Role> RoleNamed(std::string_view name);

using Clock = std::chrono::system_clock;

inline constexpr int kMinPasswordChars = 10;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr int kMaxUserNameChars = 64;
inline constexpr int kMaxTokenLabelChars = 100;
inline constexpr int kMaxTokenDays = 3650;

struct UserRecord {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::Viewer;
    std::int64_t createdAt = 0;       // seconds since 1970 (UTC)
    std::int64_t passwordVersion = 0; // raised by each change of the password
};

struct TokenRecord {
    std::int64_t id = 0;
    std::string label;
    Role role = Role::Viewer;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> lastUsedAt;
    std::optional<std::int64_t> expiresAt; // none: never expires
};

struct NewToken {
    TokenRecord record;
    std::string secret; // the token itself; shown once, never stored
};

// The texts a token begins with, so that a secret scanner can tell one.
inline constexpr std::string_view kTokenPrefix = "ardt_";

// A refusal of the store, in both languages of the programs: what() is the English text (for
// korvane-cli), zh() the Chinese one (for the console's pages).
class AccessError : public Error {
public:
    AccessError(const std::string& en, std::string zh) : Error(en), m_zh(std::move(zh)) {}
    const std::string& zh() const { return m_zh; }

private:
    std::string m_zh;
};

// Every function throws AccessError (or Error from the database) with a message for the user: a
// name taken, a password too short, the database refusing. Used by one thread at a time, on that
// thread's connection.
class AccessStore {
public:
    explicit AccessStore(SiteDatabase& database, std::function<Clock::time_point()> now = {});

    // Creates the tables when missing. Error when the file is no site database or the tables
    // cannot be made (the file is then as it was).
    void ensureTables();
    // Whether the tables are there (read only: nothing is created).
    bool hasTables();

    std::size_t userCount();
    std::vector<UserRecord> users();
    std::optional<UserRecord> user(std::string_view name);
    std::optional<UserRecord> userById(std::int64_t id);
    UserRecord addUser(std::string_view name, Role role, std::string_view password);
    // Each returns false when there is no such user.
    bool setPassword(std::string_view name, std::string_view password);
    bool setRole(std::string_view name, Role role);
    bool deleteUser(std::string_view name);
    // The user when name and password match; the time spent is the same for a name without a
    // user.
    std::optional<UserRecord> verifyLogin(std::string_view name, std::string_view password);

    // days: how long the token is valid; none: until it is revoked.
    NewToken addToken(std::string_view label, Role role, std::optional<int> days);
    std::vector<TokenRecord> tokens();
    bool revokeToken(std::int64_t id);
    // The token with this secret when it exists and has not expired.
    std::optional<TokenRecord> findToken(std::string_view secret);
    void noteTokenUsed(std::int64_t id);

private:
    std::int64_t nowSeconds() const;
    SiteDatabase& m_database;
    std::function<Clock::time_point()> m_now;
};

// Throw AccessError when a user name, a password or a token label does not do.
void CheckUserName(std::string_view name);
void CheckPassword(std::string_view password);
void CheckTokenLabel(std::string_view label);

// A moment as the API and korvane-cli show it: local "YYYY-MM-DD HH:MM:SS".
std::string ShownTime(std::int64_t seconds);

} // namespace ardentia::web
