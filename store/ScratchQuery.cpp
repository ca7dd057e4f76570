/*
 * Runs one scratch statement through the connection's statement cache, binding the values by
 * position and stepping past every row. The database's group check runs after it whether it
 * succeeds or throws.
 */
#include "store/ScratchQuery.h"

#include "store/SiteDatabase.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <string>

namespace ardentia {

int ScratchQuery::execute(std::string_view sql, std::initializer_list<SqlValue> values) {
    return execute(sql, std::span<const SqlValue>(values.begin(), values.size()));
}

int ScratchQuery::execute(std::string_view sql, std::span<const SqlValue> values) {
    auto& connection = m_database->connection();
    auto& statement = connection.cached(sql);
    statement.reset();
    // Checked before binding, so a mismatch throws without running anything.
    if (statement.parameterCount() != static_cast<int>(values.size()))
        throw Error("SQL 语句需要 " + std::to_string(statement.parameterCount()) +
                    " 个参数，给出了 " + std::to_string(values.size()) + " 个");
    for (std::size_t i = 0; i < values.size(); ++i)
        statement.bind(static_cast<int>(i) + 1, values[i]);
    try {
        while (statement.step()) {
        }
    } catch (const Error&) {
        statement.reset();
        m_database->checkGroupAfterStatement();
        throw;
    }
    statement.reset();
    // changes() reports the last write made, so a reading statement returns 0 instead of an
    // earlier count.
    const int changed = statement.isReadOnly() ? 0 : connection.changes();
    m_database->checkGroupAfterStatement();
    return changed;
}

} // namespace ardentia
