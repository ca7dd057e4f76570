/*
 * Reads the column list SQLite reports for siteinfo, matches each entry to kSiteColumns by name,
 * and throws an Error for the first problem it finds: no table, missing columns, an id that is not
 * the row number, or a column without text affinity. Extra columns and columns in another order
 * pass.
 */
#include "store/SiteTableCheck.h"

#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <array>
#include <string>

namespace ardentia {

namespace {

// ASCII only: bytes outside a–z, including those of UTF-8 sequences, are left as they are.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// SQLite's rule for the affinity of a declared type, reduced to the question asked here.
bool HasTextAffinity(std::string_view declared) {
    // A type containing INT has integer affinity whatever else it says, so this is checked first:
    // "BIGINT" fails, "VARCHAR(255)" and "text" pass, and an empty declared type (blob affinity)
    // fails.
    const std::string type = Upper(declared);
    if (type.find("INT") != std::string::npos)
        return false;
    return type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
           type.find("TEXT") != std::string::npos;
}

} // namespace

void CheckSiteTable(sqlite::Connection& connection) {
    auto& info = connection.cached("select name, type, pk from pragma_table_info('siteinfo')");
    info.reset();
    struct Found {
        bool present = false;
        std::string type;
        std::int64_t pk = 0;
    };
    std::array<Found, kSiteColumnCount> found;
    int columns = 0;
    int keyColumns = 0;
    try {
        while (info.step()) {
            // Every reported column counts toward columns and keyColumns, matched or not, so a
            // composite key is seen even when its other column is not in the list.
            ++columns;
            const std::int64_t pk = info.columnInt64(2);
            keyColumns += pk > 0 ? 1 : 0;
            const int column = FindSiteColumn(info.columnText(0).value_or(""));
            if (column < 0)
                continue;
            found[column] = {true, std::string(info.columnText(1).value_or("")), pk};
        }
    } catch (...) {
        // Reset before rethrowing so the kept statement is not left part-way with its read still
        // open on the connection.
        info.reset();
        throw;
    }
    info.reset();

    if (columns == 0)
        throw Error("数据库中没有表“siteinfo”");
    std::string missing;
    for (int c = 0; c < kSiteColumnCount; ++c) {
        if (found[c].present)
            continue;
        missing += missing.empty() ? "" : "、";
        missing += kSiteColumns[c].name;
    }
    if (!missing.empty())
        throw Error("表“siteinfo”缺少字段：" + missing);

    // Only a column declared exactly INTEGER PRIMARY KEY is the table's own row number: unique,
    // never NULL, given by the database on insert.
    const auto& id = found[static_cast<int>(SiteColumn::id)];
    // Upper lets "integer" pass as well; keyColumns must be 1 because an id that is only part of a
    // composite key is not the row number.
    if (Upper(id.type) != "INTEGER" || id.pk != 1 || keyColumns != 1)
        throw Error("表“siteinfo”的字段“id”不是自动编号的整数主键");
    for (int c = 1; c < kSiteColumnCount; ++c)
        if (!HasTextAffinity(found[c].type))
            throw Error("表“siteinfo”的字段“" + std::string(kSiteColumns[c].name) +
                        "”不是文本类型（" + found[c].type + "）");
}

} // namespace ardentia
