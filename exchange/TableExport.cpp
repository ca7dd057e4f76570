// The export read straight from the table: the rows are read one at a time as the writer asks
// for their values, inside one read transaction, so that the count and the rows agree. The
// reading ends before the file is flushed to the disk.
#include "exchange/ReplacingFile.h"
#include "exchange/SiteExport.h"
#include "exchange/XlsxExport.h"
#include "store/SiteDatabase.h"
#include "store/SiteSchema.h"
#include "store/SiteTableCheck.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <algorithm>

namespace ardentia {

namespace {

// The rows of siteinfo in id order, read while the writer asks for them, row after row.
class TableRows {
public:
    TableRows(sqlite::Connection& connection, const std::vector<int>& fields)
        : m_connection(connection), m_own(connection.autocommit()),
          m_select(connection.cached(SelectOf(fields, m_source))) {
        // A deferred transaction: the count and the rows come from the one snapshot, and no
        // other connection can shrink the file while it is read through its mapping.
        if (m_own)
            m_connection.exec("begin");
        try {
            // The rows are read once, straight from the file's mapping rather than copied into
            // a page cache that would only take memory.
            m_connection.exec("pragma cache_size = -2000");
            m_connection.exec("pragma mmap_size = 2147418112");
            auto& count = connection.cached("select count(*) from siteinfo");
            count.reset();
            m_count = count.step() ? static_cast<std::size_t>(count.columnInt64(0)) : 0;
            count.reset();
            m_select.reset();
        } catch (...) {
            end();
            throw;
        }
    }
    ~TableRows() { end(); }
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    std::size_t count() const { return m_count; }

    // Rows are asked for in order; the view stays valid until the next row is read.
    std::optional<std::string_view> value(std::size_t row, std::size_t column) {
        while (m_read <= row) {
            if (!m_select.step())
                throw Error("网站列表在导出时发生了变化，未导出。");
            ++m_read;
        }
        if (row + 1 != m_read)
            throw Error("网站列表导出时行的次序有误。");
        const int source = m_source[column];
        return source < 0 ? std::nullopt : m_select.columnText(source);
    }

    // Ends the reading: the database is no longer held.
    void end() noexcept {
        if (m_ended)
            return;
        m_ended = true;
        m_select.reset();
        try {
            m_connection.exec(sqlite::kDefaultCacheSize);
            m_connection.exec("pragma mmap_size = 0");
        } catch (const Error&) {
        }
        if (m_own) {
            try {
                m_connection.exec("commit");
            } catch (const Error&) {
                try {
                    m_connection.exec("rollback");
                } catch (const Error&) {
                }
            }
        }
    }

private:
    // The query of the exported columns, each once, in id order; source gets the statement's
    // column of each exported column, -1 for none. The names are the schema's own.
    static std::string SelectOf(const std::vector<int>& fields, std::vector<int>& source) {
        std::string sql = "select ";
        std::vector<int> selected;
        source.assign(fields.size(), -1);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f] < 0)
                continue;
            const auto at = std::find(selected.begin(), selected.end(), fields[f]);
            source[f] = static_cast<int>(at - selected.begin());
            if (at != selected.end())
                continue;
            sql += selected.empty() ? "\"" : ", \"";
            sql += kSiteColumns[static_cast<std::size_t>(fields[f])].name;
            sql += '"';
            selected.push_back(fields[f]);
        }
        if (selected.empty())
            sql += "id";
        return sql + " from siteinfo order by id";
    }

    sqlite::Connection& m_connection;
    bool m_own; // the transaction is this reading's own
    bool m_ended = false;
    std::vector<int> m_source; // set before m_select, by SelectOf
    sqlite::Statement& m_select;
    std::size_t m_count = 0;
    std::size_t m_read = 0; // rows stepped so far
};

} // namespace

void ExportSiteTable(SiteDatabase& database, const std::filesystem::path& path,
                     const std::vector<ExportColumn>& columns, ExportFormat format) {
    const std::vector<int> fields = ExportFields(columns);
    database.ensureConnected();
    auto& connection = database.connection();
    CheckSiteTable(connection);
    TableRows rows(connection, fields);
    const ExportValueReader value = [&](std::size_t row, std::size_t column) {
        return rows.value(row, column);
    };
    if (format == ExportFormat::Xlsx) {
        WriteSiteXlsx(path, columns, rows.count(), value, [&] { rows.end(); });
        return;
    }
    // The rows go to the file as they are read; it is flushed to the disk once they are done.
    CheckBiffLimits(columns.size(), rows.count());
    ReplacingFile file(path);
    BuildSiteExport(columns, rows.count(), value,
                    [&](std::string_view bytes) { file.write(bytes); });
    rows.end();
    file.commit();
}

} // namespace ardentia
