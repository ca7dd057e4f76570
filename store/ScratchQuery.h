#pragma once
// The scratch statement (the main window's AdoTemp): one SQL statement with its values bound,
// never spliced into the text, run on the site database's connection. Statements are prepared
// once and kept, so a batch run that issues the same UPDATE for every site prepares it once.

#include "store/SqlValue.h"

#include <initializer_list>
#include <span>
#include <string_view>

namespace ardentia {

class SiteDatabase;

class ScratchQuery {
public:
    explicit ScratchQuery(SiteDatabase& database) : m_database(&database) {}

    // Runs one statement with the values bound to its parameters (?, ?NNN, :name) in order and
    // returns the number of rows it changed (0 for one that only reads). Throws Error when not
    // connected, when the text holds more than one statement, when the number of values does not
    // match, or when SQLite refuses it (a CHECK of the table, a lock that outlasts the busy
    // timeout). Rows it returns are stepped through and dropped.
    int execute(std::string_view sql, std::initializer_list<SqlValue> values = {});
    int execute(std::string_view sql, std::span<const SqlValue> values);

private:
    SiteDatabase* m_database;
};

} // namespace ardentia
