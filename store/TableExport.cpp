// The export read straight from the table: the cells of the exported columns gathered in one
// piece of memory, then written while no statement holds the database.
#include "store/SiteDatabase.h"
#include "store/SiteExport.h"
#include "store/SiteSchema.h"
#include "store/SiteTableCheck.h"
#include "store/Sqlite.h"
#include "store/XlsxExport.h"
#include "text/Error.h"

#include <algorithm>
#include <cstdint>

namespace ardentia {

namespace {

// The cells of the exported columns, row after row, the texts end to end.
struct Cells {
    std::size_t width = 0;
    std::size_t rows = 0;
    std::string texts;
    std::vector<std::uint32_t> ends; // where each cell's text ends in texts
    std::vector<bool> null;

    std::optional<std::string_view> get(std::size_t row, std::size_t column) const {
        const std::size_t cell = row * width + column;
        if (null[cell])
            return std::nullopt;
        const std::uint32_t begin = cell == 0 ? 0 : ends[cell - 1];
        return std::string_view(texts).substr(begin, ends[cell] - begin);
    }
};

// Restores the page reading of the connection however the reading ends.
class MappedReading {
public:
    explicit MappedReading(sqlite::Connection& connection) : m_connection(connection) {
        // Pages read from the file's mapping instead of being copied into the page cache: the
        // most of the time a long list takes to read. Only for this reading, which one statement
        // does under the database's shared lock.
        m_connection.exec("pragma mmap_size = 2147418112");
    }
    ~MappedReading() {
        try {
            m_connection.exec("pragma mmap_size = 0");
        } catch (const Error&) {
        }
    }
    MappedReading(const MappedReading&) = delete;
    MappedReading& operator=(const MappedReading&) = delete;

private:
    sqlite::Connection& m_connection;
};

Cells ReadCells(sqlite::Connection& connection, const std::vector<int>& fields) {
    MappedReading mapped(connection);
    auto& select = connection.cached("select * from siteinfo order by id");
    select.reset();
    // Columns are bound by name: the table may order them otherwise or hold more of them.
    std::vector<int> source(fields.size(), -1);
    for (int i = 0; i < select.columnCount(); ++i) {
        const int column = FindSiteColumn(select.columnName(i));
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (fields[f] == column && column >= 0 && source[f] < 0)
                source[f] = i;
    }
    Cells cells;
    cells.width = fields.size();
    {
        // The texts take less room than the file: room for them at once saves moving them while
        // they grow.
        auto& pages = connection.cached("pragma page_count");
        auto& size = connection.cached("pragma page_size");
        pages.reset();
        size.reset();
        if (pages.step() && size.step())
            cells.texts.reserve(static_cast<std::size_t>(std::max<std::int64_t>(
                0, std::min<std::int64_t>(pages.columnInt64(0) * size.columnInt64(0),
                                          std::int64_t{UINT32_MAX}))));
        pages.reset();
        size.reset();
    }
    try {
        while (select.step()) {
            for (const int i : source) {
                const auto text = i < 0 ? std::nullopt : select.columnText(i);
                cells.null.push_back(!text);
                if (text)
                    cells.texts.append(*text);
                if (cells.texts.size() > UINT32_MAX)
                    throw Error("网站列表太大，无法导出。");
                cells.ends.push_back(static_cast<std::uint32_t>(cells.texts.size()));
            }
            ++cells.rows;
        }
    } catch (...) {
        select.reset();
        throw;
    }
    select.reset();
    return cells;
}

} // namespace

void ExportSiteTable(SiteDatabase& database, const std::filesystem::path& path,
                     const std::vector<ExportColumn>& columns, ExportFormat format) {
    std::vector<int> fields;
    for (const ExportColumn& column : columns) {
        const int field = column.field.empty() ? -1 : FindSiteColumn(column.field);
        if (!column.field.empty() && field < 0)
            throw Error("网站列表中没有“" + column.field + "”列，无法导出。");
        fields.push_back(field);
    }
    database.ensureConnected();
    auto& connection = database.connection();
    CheckSiteTable(connection);
    const Cells cells = ReadCells(connection, fields);
    const ExportValueReader value = [&](std::size_t row, std::size_t column) {
        return cells.get(row, column);
    };
    if (format == ExportFormat::Xlsx)
        WriteSiteXlsx(path, columns, cells.rows, value);
    else
        WriteSiteExport(path, columns, cells.rows, value);
}

} // namespace ardentia
