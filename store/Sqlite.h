#pragma once
// Owners of the SQLite handles. Sqlite.cpp is the one file of the store that includes sqlite3.h;
// the rest of the store speaks to SQLite through these two classes. Every failure becomes an
// ardentia::Error carrying SQLite's own message.

#include "store/SqlValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace ardentia::sqlite {

// The page cache every connection opened by Connection::open has: one that holds a large import
// whole, so that a group of many inserts writes the file once at its commit instead of spilling
// (and syncing) pages on the way.
inline constexpr const char* kDefaultCacheSize = "pragma cache_size = -32768";

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql); // one statement; trailing SQL is refused
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    ~Statement();

    // Parameters count from 1.
    void bind(int index, const SqlValue& value);
    void bindText(int index, std::string_view text);
    // The text must stay unchanged until the statement is reset: SQLite reads it in place.
    void bindTextInPlace(int index, std::string_view text);
    void bindNull(int index);
    void bindInt64(int index, std::int64_t value);
    int parameterCount() const;
    bool isReadOnly() const; // writes nothing to the database (a SELECT)

    // Runs to the next row: true when one is there, false when done. Throws on failure, after
    // resetting the statement so that it can run again.
    bool step();
    // Ready to run again, without bindings.
    void reset();

    int columnCount() const;
    std::string columnName(int index) const;                     // columns count from 0
    std::optional<std::string_view> columnText(int index) const; // nullopt for NULL
    std::int64_t columnInt64(int index) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };
    sqlite3* m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalize> m_stmt;
};

class Connection {
public:
    // Opens an existing file for reading and writing (never creates one), sets the busy timeout
    // and reads the schema once, so that a file that is not a database fails here.
    static std::unique_ptr<Connection> open(const std::filesystem::path& file, int busyTimeoutMs);
    // Creates a database in a file that must already exist and be empty (CreateSiteDatabaseFile).
    static std::unique_ptr<Connection> openEmptyFile(const std::filesystem::path& file);
    ~Connection();

    // A prepared statement kept for the life of the connection (the references stay valid), reset
    // and ready to bind. Kept per SQL text: callers use fixed texts with bound values.
    Statement& cached(std::string_view sql);
    // Runs SQL text without values (transaction control, schema).
    void exec(std::string_view sql);
    // Runs a kept statement (cached) with its values to its end; it is reset afterwards, failed
    // or not.
    void run(std::string_view sql, std::initializer_list<SqlValue> values = {});

    int changes() const;
    std::int64_t lastInsertRowid() const;
    bool autocommit() const; // false while a transaction is open
    sqlite3* handle() const { return m_db.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit Connection(sqlite3* db);
    std::unique_ptr<sqlite3, Close> m_db;
    // Destroyed before m_db: statements are finalized before the handle closes.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::unique_ptr<Statement>, Hash, std::equal_to<>> m_cache;
};

// A savepoint: the statements made while it stands count all together or not at all, inside an
// open transaction as well as on their own. Going out of scope unreleased rolls them back. Its
// statements are kept prepared (a result is stored thousands of times a run). name: a fixed
// identifier of the caller's.
class Savepoint {
public:
    Savepoint(Connection& connection, std::string_view name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    Connection& m_connection;
    std::string m_name;
    bool m_released = false;
};

} // namespace ardentia::sqlite
