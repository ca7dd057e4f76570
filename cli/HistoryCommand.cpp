#include "cli/HistoryCommand.h"

#include "store/SiteHistory.h"
#include "store/Sqlite.h"
#include "text/Error.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ardentia::cli {

namespace {

nlohmann::ordered_json Text(const OptionalText& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Tabs and line breaks inside a text would split its line.
std::string Flat(const OptionalText& value) {
    std::string text = value.value_or("");
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

bool SiteExists(SiteDatabase& database, std::int64_t id) {
    auto& statement = database.connection().cached("select 1 from siteinfo where id = ?");
    statement.reset();
    statement.bindInt64(1, id);
    const bool found = statement.step();
    statement.reset();
    return found;
}

} // namespace

void HistoryCommand(const GlobalOptions& options, std::optional<std::int64_t> id, bool changesOnly,
                    bool json, std::ostream& out) {
    std::error_code ec;
    if (!std::filesystem::exists(options.db, ec))
        throw Error("no site database at " + options.db.string() +
                    " (make an empty one with: korvane-cli init FILE)");
    // The list itself is not loaded: only the history is read.
    SiteDatabase database;
    try {
        database.open(options.db);
    } catch (const Error& e) {
        throw Error("cannot open the site database " + options.db.string() + ": " + e.what());
    }
    if (id && !SiteExists(database, *id))
        throw Error("no site with id " + std::to_string(*id));

    if (!json)
        out << "id\tchecked_at\toutcome\tis_register\tlicence_no\tsponsor\tsitename_ba\t"
               "siteurl_ba\tsiteIP\tsiteAddr\tchanged\n";
    std::string line;
    SiteHistory::ForEach(database, id, changesOnly, [&](const HistoryEntry& entry) {
        if (json) {
            nlohmann::ordered_json row;
            row["id"] = entry.siteId;
            row["checked_at"] = entry.checkedAt;
            row["outcome"] = entry.outcome;
            row["is_register"] = Text(entry.isRegister);
            row["licence_no"] = Text(entry.licenceNo);
            row["sponsor"] = Text(entry.sponsor);
            row["sitename_ba"] = Text(entry.sitenameBa);
            row["siteurl_ba"] = Text(entry.siteurlBa);
            row["siteIP"] = Text(entry.siteIP);
            row["siteAddr"] = Text(entry.siteAddr);
            row["changed"] = entry.changed;
            line = row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else {
            line = std::to_string(entry.siteId) + '\t' + entry.checkedAt + '\t' + entry.outcome;
            for (const OptionalText* text :
                 {&entry.isRegister, &entry.licenceNo, &entry.sponsor, &entry.sitenameBa,
                  &entry.siteurlBa, &entry.siteIP, &entry.siteAddr}) {
                line += '\t';
                line += Flat(*text);
            }
            line += entry.changed ? "\tchanged" : "\t";
        }
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    });
}

} // namespace ardentia::cli
