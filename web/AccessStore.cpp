/*
 * Keeps console users and API tokens in two tables of the site database, reached through the
 * connection that SiteDatabase hands out. Reads first ask hasTables and return empty results while
 * the tables are missing. Writes that add rows call ensureTables first, and that creates both
 * tables in one transaction, and only in a file that already has siteinfo. Every query goes
 * through the connection's cached statements, which are reset before binding and again after
 * stepping, including when an error is thrown, so the next caller finds each one idle. Users are
 * checked against an Argon2id hash, and tokens are found by the SHA-256 hex of their secret.
 */
#include "web/AccessStore.h"

#include "store/CheckDate.h"
#include "store/SiteDatabase.h"
#include "store/Sqlite.h"
#include "web/Secrets.h"

#include <algorithm>

namespace ardentia::web {
namespace {

// The role check repeats the three names RoleName gives, so a role text other than these is
// refused by the database itself. A new row gets password_version 1 from the default.
constexpr std::string_view kCreateUserTableSql = R"sql(create table if not exists webuser (
    id integer primary key autoincrement,
    name text not null unique,
    role text not null check (role in ('viewer', 'editor', 'admin')),
    password_hash text not null,
    created_at integer not null,
    password_version integer not null default 1
))sql";

constexpr std::string_view kCreateTokenTableSql = R"sql(create table if not exists webtoken (
    id integer primary key autoincrement,
    label text not null,
    role text not null check (role in ('viewer', 'editor', 'admin')),
    token_hash text not null unique,
    created_at integer not null,
    last_used_at integer,
    expires_at integer
))sql";

// The cached statement is reset before binding, which clears any earlier run. It is reset again
// after the single step, so it does not stay open on sqlite_master.
bool HasTable(sqlite::Connection& connection, std::string_view name) {
    auto& statement =
        connection.cached("select 1 from sqlite_master where type = 'table' and name = ?");
    statement.reset();
    statement.bindText(1, name);
    const bool found = statement.step();
    statement.reset();
    return found;
}

// Number of UTF-8 characters; nullopt when text is not valid UTF-8.
std::optional<int> Utf8Chars(std::string_view text) {
    int count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is
        // 3 and 11110xxx is 4. A continuation byte (10xxxxxx) or 0xF8 and above in the lead
        // position yields 0 and is refused.
        std::size_t length = lead < 0x80         ? 1
                             : (lead >> 5) == 6  ? 2
                             : (lead >> 4) == 14 ? 3
                             : (lead >> 3) == 30 ? 4
                                                 : 0;
        // Leads 0xC0 and 0xC1 could only start an overlong 2-byte form, and leads above 0xF4 would
        // pass U+10FFFF. A sequence cut off by the end of the text is refused as well. For
        // example, "é" as C3 A9 counts as 1 character.
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xC2) ||
            (length == 4 && lead > 0xF4))
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return std::nullopt;
        i += length;
        ++count;
    }
    return count;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL count as control here. Bytes from 0x80 up are parts of
        // UTF-8 sequences and pass.
        return byte < 0x20 || byte == 0x7F;
    });
}

void CheckShortText(std::string_view text, int most, std::string_view en, std::string_view zh) {
    const auto chars = Utf8Chars(text);
    // The zero-length test comes before front() and back(), so those are never called on an empty
    // text. The ends are compared as bytes: a space or any control byte at either end refuses the
    // text, as in " bob". The limit counts characters, not bytes, so "用户名" counts as 3 although it
    // takes 9 bytes.
    if (!chars || *chars == 0 || *chars > most || HasControl(text) ||
        static_cast<unsigned char>(text.front()) <= ' ' ||
        static_cast<unsigned char>(text.back()) <= ' ')
        throw AccessError(std::string(en) + " must be 1 to " + std::to_string(most) +
                              " characters, without control characters or blanks at either end",
                          std::string(zh) + "须为 1 到 " + std::to_string(most) +
                              " 个字符，不含控制字符，首尾不能是空格");
}

// Column indexes follow kUserColumns. A role text that RoleNamed does not know reads as Viewer.
UserRecord UserOf(const sqlite::Statement& row) {
    UserRecord user;
    user.id = row.columnInt64(0);
    user.name = std::string(row.columnText(1).value_or(""));
    user.role = RoleNamed(row.columnText(2).value_or("")).value_or(Role::Viewer);
    user.createdAt = row.columnInt64(3);
    user.passwordVersion = row.columnInt64(4);
    return user;
}

// A column with no text is taken as absent; otherwise the column is read as an integer.
std::optional<std::int64_t> OptionalInt(const sqlite::Statement& row, int column) {
    if (!row.columnText(column))
        return std::nullopt;
    return row.columnInt64(column);
}

TokenRecord TokenOf(const sqlite::Statement& row) {
    TokenRecord token;
    token.id = row.columnInt64(0);
    token.label = std::string(row.columnText(1).value_or(""));
    token.role = RoleNamed(row.columnText(2).value_or("")).value_or(Role::Viewer);
    token.createdAt = row.columnInt64(3);
    token.lastUsedAt = OptionalInt(row, 4);
    token.expiresAt = OptionalInt(row, 5);
    return token;
}

// These lists fix the column order that UserOf and TokenOf read. verifyLogin and findToken append
// the hash as column 5 or 6.
constexpr std::string_view kUserColumns = "id, name, role, created_at, password_version";
constexpr std::string_view kTokenColumns = "id, label, role, created_at, last_used_at, expires_at";

// Runs a kept statement with its values to the end, calling visit for each row.
template <typename Visit>
void Query(sqlite::Connection& connection, const std::string& sql,
           std::initializer_list<SqlValue> values, Visit visit) {
    // Binding starts at index 1, the first placeholder in SQLite. The reset in the catch releases
    // the statement before the error goes on to the caller.
    auto& statement = connection.cached(sql);
    statement.reset();
    int index = 1;
    for (const SqlValue& value : values)
        statement.bind(index++, value);
    try {
        while (statement.step())
            visit(statement);
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
}

} // namespace

std::string_view RoleName(Role role) {
    switch (role) {
    case Role::Viewer:
        return "viewer";
    case Role::Editor:
        return "editor";
    case Role::Admin:
        return "admin";
    }
    // Reached only for a value outside the three enumerators.
    return "viewer";
}

std::optional<Role> RoleNamed(std::string_view name) {
    // The match is exact and case-sensitive, so "Admin" gives nullopt.
    for (const Role role : {Role::Viewer, Role::Editor, Role::Admin})
        if (RoleName(role) == name)
            return role;
    return std::nullopt;
}

void CheckUserName(std::string_view name) {
    CheckShortText(name, kMaxUserNameChars, "a user name", "用户名");
}

void CheckTokenLabel(std::string_view label) {
    CheckShortText(label, kMaxTokenLabelChars, "a token label", "令牌名称");
}

void CheckPassword(std::string_view password) {
    // The minimum counts characters and the maximum counts bytes. Ten Chinese characters (30
    // bytes) pass, and 1025 ASCII bytes do not.
    const auto chars = Utf8Chars(password);
    if (!chars)
        throw AccessError("the password is not valid UTF-8 text", "密码不是有效的 UTF-8 文字");
    if (*chars < kMinPasswordChars)
        throw AccessError("the password must have at least " + std::to_string(kMinPasswordChars) +
                              " characters",
                          "密码至少需要 " + std::to_string(kMinPasswordChars) + " 个字符");
    if (password.size() > kMaxPasswordBytes)
        throw AccessError("the password is longer than " + std::to_string(kMaxPasswordBytes) +
                              " bytes",
                          "密码不能超过 " + std::to_string(kMaxPasswordBytes) + " 个字节");
}

std::string ShownTime(std::int64_t seconds) {
    return CheckDateText(Clock::from_time_t(static_cast<std::time_t>(seconds)));
}

AccessStore::AccessStore(SiteDatabase& database, std::function<Clock::time_point()> now)
    : m_database(database), m_now(std::move(now)) {
    // With no clock given, the system clock is used. Passing a function lets the time be fixed.
    if (!m_now)
        m_now = [] { return Clock::now(); };
}

std::int64_t AccessStore::nowSeconds() const {
    // duration_cast drops any fraction of a second.
    return std::chrono::duration_cast<std::chrono::seconds>(m_now().time_since_epoch()).count();
}

bool AccessStore::hasTables() {
    sqlite::Connection& connection = m_database.connection();
    return HasTable(connection, "webuser") && HasTable(connection, "webtoken");
}

void AccessStore::ensureTables() {
    sqlite::Connection& connection = m_database.connection();
    // Creation happens only when both tables are missing from hasTables' view.
    if (hasTables())
        return;
    // Only a site database gains tables: any other file stays as it is.
    if (!HasTable(connection, "siteinfo"))
        throw AccessError("the file holds no site list (no table siteinfo)",
                          "该文件不是网站数据库（没有 siteinfo 表）");
    // "begin immediate" takes the write lock before the first create, so both tables appear
    // together or not at all.
    connection.exec("begin immediate");
    try {
        connection.exec(kCreateUserTableSql);
        connection.exec(kCreateTokenTableSql);
        connection.exec("commit");
    } catch (const Error&) {
        // A rollback is sent only while a transaction is still open. An error from the rollback
        // itself is dropped, so the first error is the one rethrown.
        if (!connection.autocommit()) {
            try {
                connection.exec("rollback");
            } catch (const Error&) {
            }
        }
        throw;
    }
}

std::size_t AccessStore::userCount() {
    if (!hasTables())
        return 0;
    std::size_t count = 0;
    // count(*) gives exactly one row.
    Query(m_database.connection(), "select count(*) from webuser", {},
          [&](const sqlite::Statement& row) {
              count = static_cast<std::size_t>(row.columnInt64(0));
          });
    return count;
}

std::vector<UserRecord> AccessStore::users() {
    std::vector<UserRecord> found;
    if (!hasTables())
        return found;
    Query(m_database.connection(),
          "select " + std::string(kUserColumns) + " from webuser order by name", {},
          [&](const sqlite::Statement& row) { found.push_back(UserOf(row)); });
    return found;
}

std::optional<UserRecord> AccessStore::user(std::string_view name) {
    std::optional<UserRecord> found;
    if (!hasTables())
        return found;
    Query(m_database.connection(),
          "select " + std::string(kUserColumns) + " from webuser where name = ?",
          {SqlValue(std::string(name))},
          [&](const sqlite::Statement& row) { found = UserOf(row); });
    return found;
}

std::optional<UserRecord> AccessStore::userById(std::int64_t id) {
    std::optional<UserRecord> found;
    if (!hasTables())
        return found;
    Query(m_database.connection(),
          "select " + std::string(kUserColumns) + " from webuser where id = ?", {SqlValue(id)},
          [&](const sqlite::Statement& row) { found = UserOf(row); });
    return found;
}

UserRecord AccessStore::addUser(std::string_view name, Role role, std::string_view password) {
    // The inputs are checked before ensureTables, so a refused name or password never creates the
    // tables.
    CheckUserName(name);
    CheckPassword(password);
    ensureTables();
    // This check gives the readable error for a taken name; the unique constraint on name would
    // refuse the insert anyway.
    if (user(name))
        throw AccessError("there is already a user named " + std::string(name),
                          "用户“" + std::string(name) + "”已存在");
    const std::string hash = HashPassword(password);
    sqlite::Connection& connection = m_database.connection();
    connection.run(
        "insert into webuser (name, role, password_hash, created_at) values (?, ?, ?, ?)",
        {SqlValue(std::string(name)), SqlValue(std::string(RoleName(role))), SqlValue(hash),
         SqlValue(nowSeconds())});
    // The row just inserted is read back, so the result carries the id, the created time and the
    // password_version of 1 that the table set.
    return *userById(connection.lastInsertRowid());
}

bool AccessStore::setPassword(std::string_view name, std::string_view password) {
    CheckPassword(password);
    // user() also answers nothing when the tables are missing, so this returns false without
    // creating them.
    if (!user(name))
        return false;
    const std::string hash = HashPassword(password);
    sqlite::Connection& connection = m_database.connection();
    // Raising password_version tells a holder of the old version that the password has changed.
    connection.run("update webuser set password_hash = ?, password_version = password_version + 1 "
                   "where name = ?",
                   {SqlValue(hash), SqlValue(std::string(name))});
    return connection.changes() > 0;
}

bool AccessStore::setRole(std::string_view name, Role role) {
    if (!hasTables())
        return false;
    sqlite::Connection& connection = m_database.connection();
    connection.run("update webuser set role = ? where name = ?",
                   {SqlValue(std::string(RoleName(role))), SqlValue(std::string(name))});
    // changes() is 0 when no row has this name, and that gives false.
    return connection.changes() > 0;
}

bool AccessStore::deleteUser(std::string_view name) {
    if (!hasTables())
        return false;
    sqlite::Connection& connection = m_database.connection();
    connection.run("delete from webuser where name = ?", {SqlValue(std::string(name))});
    return connection.changes() > 0;
}

std::optional<UserRecord> AccessStore::verifyLogin(std::string_view name,
                                                   std::string_view password) {
    std::optional<std::string> hash;
    std::optional<UserRecord> found;
    // A password over the byte limit skips the lookup and is handled like an unknown name.
    if (hasTables() && password.size() <= kMaxPasswordBytes)
        Query(m_database.connection(),
              "select " + std::string(kUserColumns) + ", password_hash from webuser where name = ?",
              {SqlValue(std::string(name))}, [&](const sqlite::Statement& row) {
                  found = UserOf(row);
                  hash = std::string(row.columnText(5).value_or(""));
              });
    if (!found) {
        // With no user, or with an oversized password cut to the limit, a dummy verification still
        // runs. An unknown name and a wrong password then both spend a hash computation.
        VerifyNothing(password.substr(0, kMaxPasswordBytes));
        return std::nullopt;
    }
    // hash is always set whenever found is.
    if (!VerifyPassword(*hash, password))
        return std::nullopt;
    return found;
}

NewToken AccessStore::addToken(std::string_view label, Role role, std::optional<int> days) {
    CheckTokenLabel(label);
    // Out of range means below 1 or above kMaxTokenDays; an empty days means no expiry.
    if (days && (*days < 1 || *days > kMaxTokenDays))
        throw AccessError("the days a token is valid must be 1 to " + std::to_string(kMaxTokenDays),
                          "令牌有效天数须为 1 到 " + std::to_string(kMaxTokenDays));
    ensureTables();
    NewToken token;
    // Only the SHA-256 hex of the secret goes into the table; the secret itself lives only in the
    // returned NewToken.
    token.secret = std::string(kTokenPrefix) + RandomToken(32);
    const std::int64_t now = nowSeconds();
    token.record.label = std::string(label);
    token.record.role = role;
    token.record.createdAt = now;
    if (days)
        token.record.expiresAt = now + std::int64_t{*days} * 86400;
    sqlite::Connection& connection = m_database.connection();
    auto& insert = connection.cached("insert into webtoken (label, role, token_hash, created_at, "
                                     "expires_at) values (?, ?, ?, ?, ?)");
    insert.reset();
    insert.bindText(1, token.record.label);
    insert.bindText(2, RoleName(role));
    insert.bindText(3, Sha256Hex(token.secret));
    insert.bindInt64(4, now);
    // With no expiry, column 5 is bound as SQL null, which tokens() and findToken then read back
    // as nullopt.
    if (token.record.expiresAt)
        insert.bindInt64(5, *token.record.expiresAt);
    else
        insert.bindNull(5);
    try {
        insert.step();
    } catch (...) {
        // The cached insert is reset before rethrowing, so a failed step does not leave it
        // running.
        insert.reset();
        throw;
    }
    insert.reset();
    // lastInsertRowid is read right after this insert on the same connection, so it is this
    // token's id.
    token.record.id = connection.lastInsertRowid();
    return token;
}

std::vector<TokenRecord> AccessStore::tokens() {
    std::vector<TokenRecord> found;
    if (!hasTables())
        return found;
    Query(m_database.connection(),
          "select " + std::string(kTokenColumns) + " from webtoken order by id", {},
          [&](const sqlite::Statement& row) { found.push_back(TokenOf(row)); });
    return found;
}

bool AccessStore::revokeToken(std::int64_t id) {
    if (!hasTables())
        return false;
    sqlite::Connection& connection = m_database.connection();
    connection.run("delete from webtoken where id = ?", {SqlValue(id)});
    return connection.changes() > 0;
}

std::optional<TokenRecord> AccessStore::findToken(std::string_view secret) {
    std::optional<TokenRecord> found;
    // A secret without the prefix, or longer than 256 bytes, is refused before any hashing or
    // lookup.
    if (secret.rfind(kTokenPrefix, 0) != 0 || secret.size() > 256 || !hasTables())
        return found;
    const std::string hash = Sha256Hex(secret);
    std::string stored;
    Query(m_database.connection(),
          "select " + std::string(kTokenColumns) +
              ", token_hash from webtoken where token_hash = ?",
          {SqlValue(hash)}, [&](const sqlite::Statement& row) {
              found = TokenOf(row);
              stored = std::string(row.columnText(6).value_or(""));
          });
    // The stored hash is compared once more with SameSecret after the indexed lookup by hash.
    if (!found || !SameSecret(stored, hash))
        return std::nullopt;
    // A token expires at its expiry second itself. With expiresAt 87400, it is refused at now
    // 87400.
    if (found->expiresAt && *found->expiresAt <= nowSeconds())
        return std::nullopt;
    return found;
}

void AccessStore::noteTokenUsed(std::int64_t id) {
    // This does not check hasTables; it is meant for an id that findToken has returned.
    m_database.connection().run("update webtoken set last_used_at = ? where id = ?",
                                {SqlValue(nowSeconds()), SqlValue(id)});
}

} // namespace ardentia::web
