/*
 * Wraps the SQLite C interface in two owners: Statement holds one prepared statement, and
 * Connection holds the handle plus a cache of Statements keyed by their SQL text. Connection::run
 * takes a cached statement, binds its values from 1 upward, steps it to the end and resets it, and
 * Savepoint issues its commands through run. Every failing call goes through Fail or step's own
 * message, so callers see only Error carrying SQLite's text.
 */
#include "store/Sqlite.h"

#include "text/Error.h"

#include <sqlite3.h>

namespace ardentia::sqlite {

namespace {

// db is null only when SQLite could not allocate a handle, so no message can be read from it.
[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
    std::string message(what);
    message += "：";
    message += db ? sqlite3_errmsg(db) : "out of memory";
    throw Error(message);
}

} // namespace

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

// tail points just past the first statement; the length passed means sql need not end in NUL.
Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
        Fail(db, "SQL 语句有误");
    // Owned before the checks below, so a refused text is still finalized; raw stays null when the
    // text holds only blanks or comments. "select 1; " passes, "select 1; select 2" is refused.
    m_stmt.reset(raw);
    if (!raw)
        throw Error("SQL 语句为空");
    // Only blanks and semicolons may follow the one statement.
    for (const char* p = tail; p < sql.data() + sql.size(); ++p)
        if (static_cast<unsigned char>(*p) > ' ' && *p != ';')
            throw Error("一次只能执行一条 SQL 语句");
}

Statement::~Statement() = default;

void Statement::bind(int index, const SqlValue& value) {
    if (const auto* text = value.text())
        bindText(index, *text);
    else if (const auto* number = value.integer())
        bindInt64(index, *number);
    else
        bindNull(index);
}

void Statement::bindText(int index, std::string_view text) {
    // The explicit length keeps NUL bytes inside the value; SQLITE_TRANSIENT copies it.
    if (sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        Fail(m_db, "绑定参数失败");
}

void Statement::bindTextInPlace(int index, std::string_view text) {
    // SQLITE_STATIC tells SQLite not to copy the text, hence the header's rule about keeping it
    // unchanged.
    if (sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_STATIC,
                            SQLITE_UTF8) != SQLITE_OK)
        Fail(m_db, "绑定参数失败");
}

void Statement::bindNull(int index) {
    if (sqlite3_bind_null(m_stmt.get(), index) != SQLITE_OK)
        Fail(m_db, "绑定参数失败");
}

void Statement::bindInt64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_stmt.get(), index, value) != SQLITE_OK)
        Fail(m_db, "绑定参数失败");
}

int Statement::parameterCount() const {
    return sqlite3_bind_parameter_count(m_stmt.get());
}

bool Statement::isReadOnly() const {
    return sqlite3_stmt_readonly(m_stmt.get()) != 0;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message is copied before the reset so that it reports the step's failure.
    std::string message = "数据库操作失败：";
    message += sqlite3_errmsg(m_db);
    sqlite3_reset(m_stmt.get());
    throw Error(message);
}

void Statement::reset() {
    // Bindings are cleared as well, so a cached statement never carries values from its last use.
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt.get());
}

std::string Statement::columnName(int index) const {
    const char* name = sqlite3_column_name(m_stmt.get(), index);
    return name ? name : "";
}

std::optional<std::string_view> Statement::columnText(int index) const {
    // The text first, its length after it (as SQLite asks); no text is a NULL, or a value that
    // could not be made a text for want of memory.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), index));
    if (!text) {
        if (sqlite3_column_type(m_stmt.get(), index) == SQLITE_NULL)
            return std::nullopt;
        return std::string_view();
    }
    const int size = sqlite3_column_bytes(m_stmt.get(), index);
    return std::string_view(text, static_cast<std::size_t>(size));
}

std::int64_t Statement::columnInt64(int index) const {
    // A NULL reads as 0, following SQLite's conversion rules.
    return sqlite3_column_int64(m_stmt.get(), index);
}

void Connection::Close::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Connection::Connection(sqlite3* db) : m_db(db) {}

Connection::~Connection() = default;

namespace {

sqlite3* OpenHandle(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    // SQLite may return a handle even when opening fails; it is closed here, and without one the
    // message comes from the result code.
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = "无法打开数据库文件：";
        message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw Error(message);
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

} // namespace

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file, int busyTimeoutMs) {
    std::unique_ptr<Connection> connection(
        new Connection(OpenHandle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)));
    sqlite3* db = connection->handle();
    // Set before the probe, so that a locked file makes the probe wait up to busyTimeoutMs before
    // failing.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // SQLite reads the file only at the first statement; reading the schema now makes a file
    // that is no database (or one locked past the timeout) fail at open.
    sqlite3_stmt* probe = nullptr;
    int rc = sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &probe, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (rc != SQLITE_ROW)
        Fail(db, "无法读取数据库文件");
    sqlite3_exec(db, kDefaultCacheSize, nullptr, nullptr, nullptr);
    return connection;
}

std::unique_ptr<Connection> Connection::openEmptyFile(const std::filesystem::path& file) {
    // No busy timeout and no probe here: an empty file has no schema to read yet.
    return std::unique_ptr<Connection>(new Connection(OpenHandle(file, SQLITE_OPEN_READWRITE)));
}

Statement& Connection::cached(std::string_view sql) {
    // The transparent Hash and std::equal_to<> let a string_view look up the map without building
    // a std::string; a key is made only on a miss.
    auto found = m_cache.find(sql);
    if (found == m_cache.end()) {
        // A prepare that fails throws before the emplace, so nothing is cached; unique_ptr keeps
        // each Statement's address fixed across rehashes, so returned references stay valid.
        auto statement = std::make_unique<Statement>(m_db.get(), sql);
        found = m_cache.emplace(std::string(sql), std::move(statement)).first;
    }
    return *found->second;
}

void Connection::exec(std::string_view sql) {
    Statement statement(m_db.get(), sql);
    while (statement.step()) {
    }
}

void Connection::run(std::string_view sql, std::initializer_list<SqlValue> values) {
    Statement& statement = cached(sql);
    statement.reset();
    int index = 1;
    try {
        for (const SqlValue& value : values)
            statement.bind(index++, value);
        while (statement.step()) {
        }
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
}

Savepoint::Savepoint(Connection& connection, std::string_view name)
    : m_connection(connection), m_name(name) {
    // The name becomes part of the SQL text, so each name gets its own cached statements.
    m_connection.run("savepoint " + m_name);
}

Savepoint::~Savepoint() {
    if (m_released)
        return;
    try {
        // ROLLBACK TO keeps the savepoint open and RELEASE then removes it. autocommit is checked
        // before each one because a failed statement may already have ended the whole transaction,
        // leaving nothing to roll back. Errors are swallowed because a destructor must not throw.
        if (!m_connection.autocommit())
            m_connection.run("rollback to " + m_name);
        if (!m_connection.autocommit())
            m_connection.run("release " + m_name);
    } catch (const Error&) {
    }
}

void Savepoint::release() {
    m_connection.run("release " + m_name);
    // Set only after release succeeds, so a failed release still rolls back in the destructor.
    m_released = true;
}

int Connection::changes() const {
    // Rows changed by the latest insert, update or delete on this connection.
    return sqlite3_changes(m_db.get());
}

std::int64_t Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(m_db.get());
}

bool Connection::autocommit() const {
    return sqlite3_get_autocommit(m_db.get()) != 0;
}

} // namespace ardentia::sqlite
