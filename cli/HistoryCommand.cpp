/*
 * Prints the stored check history for one site or for all, either as tab-separated lines under a
 * title line or as one JSON object a line. It opens the database without loading the site list and
 * checks first that a given id exists. Each HistoryEntry from SiteHistory::ForEach is built in one
 * reused line and added to a buffer, which is written whenever it reaches 64 KiB and once more at
 * the end. Flat keeps a field from splitting a tab-separated row.
 */
#include "cli/HistoryCommand.h"

#include "cli/JsonText.h"
#include "store/SiteHistory.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <string>
#include <utility>

namespace ardentia::cli {

namespace {

// Tabs and line breaks inside a text would split its line.
std::string Flat(const OptionalText& value) {
    // No value prints as empty text here, while the JSON form writes null.
    std::string text = value.value_or("");
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

bool SiteExists(SiteDatabase& database, std::int64_t id) {
    auto& statement = database.connection().cached("select 1 from siteinfo where id = ?");
    // Reset before binding so that no earlier use of the cached statement is left in progress, and
    // reset again after so it is ready for the next use.
    statement.reset();
    statement.bindInt64(1, id);
    const bool found = statement.step();
    statement.reset();
    return found;
}

} // namespace

void HistoryCommand(const GlobalOptions& options, std::optional<std::int64_t> id, bool changesOnly,
                    bool json, std::ostream& out) {
    // The list itself is not loaded: only the history is read.
    SiteDatabase database;
    OpenSiteDatabaseFile(database, options.db);
    // Checked before any output, so a wrong id gives an error instead of a title line with no
    // rows.
    if (id && !SiteExists(database, *id))
        throw Error("no site with id " + std::to_string(*id));

    if (!json)
        out << "id\tchecked_at\t最后检查\t次数\toutcome\tis_register\tlicence_no\t"
               "sponsor\tsitename_ba\tsiteurl_ba\tsiteIP\tsiteAddr\tchanged\tdomain\n";
    // Declared outside the callback so that their capacity is reused from row to row.
    std::string line, buffer;
    SiteHistory::ForEach(database, id, changesOnly, [&](const HistoryEntry& entry) {
        if (json) {
            line = "{\"id\":" + std::to_string(entry.siteId) + ",\"checked_at\":";
            AppendJsonString(line, entry.checkedAt);
            line += ",\"last_checked_at\":";
            AppendJsonString(line, entry.lastCheckedAt);
            line += ",\"checks\":" + std::to_string(entry.checks);
            line += ",\"outcome\":";
            AppendJsonString(line, entry.outcome);
            // Key and pointer pairs in the order of the title line; the pointers avoid copying
            // each text.
            const std::pair<const char*, const OptionalText*> columns[] = {
                {",\"is_register\":", &entry.isRegister}, {",\"licence_no\":", &entry.licenceNo},
                {",\"sponsor\":", &entry.sponsor},        {",\"sitename_ba\":", &entry.sitenameBa},
                {",\"siteurl_ba\":", &entry.siteurlBa},   {",\"siteIP\":", &entry.siteIP},
                {",\"siteAddr\":", &entry.siteAddr}};
            for (const auto& [key, value] : columns) {
                line += key;
                AppendJsonText(line, *value);
            }
            line += entry.changed ? ",\"changed\":true" : ",\"changed\":false";
            line += ",\"domain\":";
            AppendJsonText(line, entry.domain);
            line += '}';
        } else {
            line = std::to_string(entry.siteId) + '\t' + entry.checkedAt + '\t' +
                   entry.lastCheckedAt + '\t' + std::to_string(entry.checks) + '\t' + entry.outcome;
            for (const OptionalText* text :
                 {&entry.isRegister, &entry.licenceNo, &entry.sponsor, &entry.sitenameBa,
                  &entry.siteurlBa, &entry.siteIP, &entry.siteAddr}) {
                line += '\t';
                line += Flat(*text);
            }
            // The changed column holds "changed" or stays empty, and the domain is the last
            // column.
            line += entry.changed ? "\tchanged\t" : "\t\t";
            line += Flat(entry.domain);
        }
        line += '\n';
        // Written in large pieces: a write a result costs more than the result itself.
        buffer += line;
        // 1 << 16 is 65,536 bytes, so the output is written in pieces of at least that size,
        // except for the last piece.
        if (buffer.size() >= 1 << 16) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    });
    // Writes the rest, which may be empty.
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

} // namespace ardentia::cli
