// The site list's routes: pages of the list, one site with its history, adding, editing and
// deleting under the list's own rules and messages, import and export through the same core
// functions korvane-cli's commands call.
#include "check/SiteAddress.h"
#include "exchange/ImportSites.h"
#include "exchange/SiteExport.h"
#include "exchange/SiteImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteHistory.h"
#include "store/SiteSaveRules.h"
#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "text/Error.h"
#include "web/ApiJson.h"
#include "web/RouteHandlers.h"
#include "web/TempFolder.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ardentia::web {
namespace {

constexpr std::string_view kNoSuchSite = "没有这个网站";
// The largest limit a list request may ask for.
constexpr std::size_t kMaxPageSize = 1000;

// The site as the database holds it now, with its query domain; nullopt when there is none.
std::optional<Json> ReadSite(SiteDatabase& database, std::int64_t id) {
    // Same column list as the catalog's select; the statement is reset on every path, as in
    // SiteSnapshot::build.
    auto& select = database.connection().cached(
        "select id, sitename, siteurl, sitedesc, state, checkdate, sponsor, licence_no, "
        "sitename_ba, siteurl_ba, is_register, siteIP, siteAddr from siteinfo where id = ?");
    select.reset();
    select.bindInt64(1, id);
    std::optional<Json> site;
    try {
        if (select.step()) {
            site = Json::object();
            for (int c = 0; c < kSiteColumnCount; ++c) {
                const std::string name(kSiteColumns[c].name);
                const auto value = select.columnText(c);
                // id is read as an integer, so the JSON holds a number; the other columns are text
                // or null.
                if (c == 0)
                    (*site)[name] = select.columnInt64(0);
                else if (!value)
                    (*site)[name] = nullptr;
                else
                    (*site)[name] = std::string(*value);
            }
            const auto address = select.columnText(static_cast<int>(SiteColumn::sitedesc));
            // The domain is derived from the address read now, not taken from the catalog, so an
            // answer right after a write matches the database.
            const std::string domain = address ? DeriveQueryDomain(*address) : std::string();
            (*site)["domain"] = domain.empty() ? Json(nullptr) : Json(domain);
        }
    } catch (...) {
        select.reset();
        throw;
    }
    select.reset();
    return site;
}

// The list's current record made the one with this id; ApiError 404 when there is none.
void MoveToSite(SiteDataset& list, std::int64_t id) {
    // A linear scan of the dataset's rows. The 404 is thrown inside the writer's change callback.
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.idAt(row) == id) {
            list.moveTo(row);
            return;
        }
    }
    throw ApiError{404, std::string(kNoSuchSite)};
}

// Stores the current record under the edit dialog's rules, or answers why not with its message.
void Save(SiteDataset& list) {
    // The three outcomes each return or throw; there is no default branch.
    switch (SaveSiteRecord(list)) {
    case SaveOutcome::Saved:
        return;
    case SaveOutcome::NameMissing:
        throw ApiError{400, std::string(kSiteNameMissingMessage)};
    case SaveOutcome::AddressMissing:
        throw ApiError{400, std::string(kSiteAddressMissingMessage)};
    }
}

// What the list refuses on saving (a value too long for its column) is the client's to mend.
template <typename F> void Refused(F&& write) {
    // Only Error becomes a 400; any other exception passes through unchanged.
    try {
        write();
    } catch (const Error& error) {
        throw ApiError{400, error.what()};
    }
}

HttpResponse SiteAnswer(RouteCall& call, int status, std::int64_t id) {
    // Reads the database under a lease rather than a snapshot; a 201 also carries the new site's
    // Location.
    auto lease = call.console.database();
    const auto site = ReadSite(*lease, id);
    if (!site)
        throw ApiError{404, std::string(kNoSuchSite)};
    HttpResponse response = JsonAnswer(status, *site);
    if (status == 201)
        response.setHeader("Location", "/api/v1/sites/" + std::to_string(id));
    return response;
}

// The name an upload gave in X-File-Name (percent-encoded UTF-8), reduced to a plain file name.
std::string UploadName(const HttpRequest& request) {
    const auto header = request.header("x-file-name");
    if (!header || header->empty())
        throw ApiError{400, "请在 X-File-Name 中给出文件名"};
    const auto decoded = PercentDecode(*header, false);
    if (!decoded)
        throw ApiError{400, "X-File-Name 中的文件名编码有误"};
    std::string name = *decoded;
    // Only the last path part is kept, so "dir/a\\b.xlsx" becomes "b.xlsx" and the file lands
    // directly in the temp folder.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    // Refuses empty names, "." and "..", names longer than 255 bytes, and names with control
    // bytes.
    const bool bad = name.empty() || name == "." || name == ".." || name.size() > 255 ||
                     std::any_of(name.begin(), name.end(), [](char c) {
                         return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                     });
    if (bad)
        throw ApiError{400, "X-File-Name 中的文件名无效"};
    return name;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so a to that contains from is not replaced
    // again; an empty from leaves the text as it is.
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

HttpResponse Export(RouteCall& call, ExportFormat format) {
    auto lease = call.console.database();
    if (format == ExportFormat::Xls) {
        // The .xls size limit is checked before any file is written: a count above
        // kMaxExportRecords is answered with 409.
        auto& count = lease->connection().cached("select count(*) from siteinfo");
        count.reset();
        const std::int64_t sites = count.step() ? count.columnInt64(0) : 0;
        count.reset();
        if (sites > static_cast<std::int64_t>(kMaxExportRecords))
            throw ApiError{409, "列表中有 " + std::to_string(sites) +
                                    " 个网站，超过 .xls 文件最多能容纳的 " +
                                    std::to_string(kMaxExportRecords) + " 个；请导出为 .xlsx"};
    }
    const TempFolder folder;
    const std::string name = format == ExportFormat::Xlsx ? "sites.xlsx" : "sites.xls";
    const std::filesystem::path file = folder.path() / name;
    ExportSiteTable(*lease, file, DefaultExportColumns(), format);
    // The export is written into the temp folder, then read back whole as the response body.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stopping at end of file is normal; any other stream failure is an error.
    if (!in.good() && !in.eof())
        throw Error("无法读取导出的文件");
    HttpResponse response;
    response.body = std::move(bytes);
    response.setHeader("Content-Type", format == ExportFormat::Xlsx
                                           ? "application/vnd.openxmlformats-officedocument."
                                             "spreadsheetml.sheet"
                                           : "application/vnd.ms-excel");
    response.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.setHeader("Cache-Control", "no-store");
    return response;
}

} // namespace

HttpResponse ListSites(RouteCall& call) {
    SiteQuery query;
    // Each parameter is checked on its own; one that is absent or empty keeps SiteQuery's default.
    if (const auto q = call.queryValue("q"))
        query.search = std::string(*q);
    if (const auto state = call.queryValue("state"); state && !state->empty()) {
        query.state = FilingStateNamed(*state);
        if (!query.state)
            throw ApiError{400,
                           "参数 state 须为 filed、not_filed、under_review、other 或 unchecked"};
    }
    if (const auto changed = call.queryValue("changed"))
        query.changedOnly = QueryFlag("changed", *changed);
    if (const auto sort = call.queryValue("sort"); sort && !sort->empty()) {
        query.sortColumn = CatalogColumnNamed(*sort);
        if (query.sortColumn < 0)
            throw ApiError{400, "参数 sort 须为网站的一个字段名，如 sitename、checkdate 或 domain"};
    }
    if (const auto order = call.queryValue("order"); order && !order->empty()) {
        if (*order != "asc" && *order != "desc")
            throw ApiError{400, "参数 order 须为 asc 或 desc"};
        query.descending = *order == "desc";
    }
    if (const auto offset = call.queryValue("offset"); offset && !offset->empty())
        query.offset = static_cast<std::size_t>(QueryNumber("offset", *offset, 0, INT64_MAX));
    if (const auto limit = call.queryValue("limit"); limit && !limit->empty())
        query.limit = static_cast<std::size_t>(QueryNumber("limit", *limit, 1, kMaxPageSize));

    // The snapshot may lag writes made by other programs; writes made through these routes call
    // refreshNow first.
    const auto snapshot = call.console.catalog().current();
    const SitePage page = SelectSites(*snapshot, query);
    Json body = Json::object();
    body["total"] = page.total;
    Json& sites = body["sites"] = Json::array();
    for (const std::size_t row : page.rows)
        sites.push_back(SiteJson(*snapshot, row));
    return JsonAnswer(200, body);
}

HttpResponse GetSite(RouteCall& call) {
    const std::int64_t id = PathId(call.param, kNoSuchSite);
    auto lease = call.console.database();
    auto site = ReadSite(*lease, id);
    if (!site)
        throw ApiError{404, std::string(kNoSuchSite)};
    std::vector<Json> rows;
    // Entries are collected, then reversed, so history lists them in the reverse of the order
    // ForEach gives.
    SiteHistory::ForEach(*lease, id, false,
                         [&](const HistoryEntry& entry) { rows.push_back(HistoryJson(entry)); });
    Json& history = (*site)["history"] = Json::array();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        history.push_back(std::move(*it));
    return JsonAnswer(200, *site);
}

HttpResponse AddSite(RouteCall& call) {
    const auto body = JsonBody(call.request, {"sitename", "sitedesc"});
    // A missing member becomes an empty string, so Save reports a missing name or address as a
    // 400.
    const std::string name = TextMember(body, "sitename").value_or("");
    const std::string address = TextMember(body, "sitedesc").value_or("");
    std::int64_t id = 0;
    call.console.writer().change([&](SiteDataset& list, SiteDatabase&) {
        list.append();
        Refused([&] {
            list.setFieldText(SiteColumn::sitename, name);
            list.setFieldText(SiteColumn::sitedesc, address);
        });
        Refused([&] { Save(list); });
        // The new id is read from the current row after Save succeeds.
        id = list.idAt(list.currentRow());
    });
    // Waits for a snapshot that holds the new site, so the caller's next list request shows it.
    call.console.catalog().refreshNow();
    return SiteAnswer(call, 201, id);
}

HttpResponse EditSite(RouteCall& call) {
    const std::int64_t id = PathId(call.param, kNoSuchSite);
    const auto body = JsonBody(call.request, {"sitename", "sitedesc"});
    const auto name = TextMember(body, "sitename");
    const auto address = TextMember(body, "sitedesc");
    // At least one of the two fields must be given.
    if (!name && !address)
        throw ApiError{400, "没有要修改的字段（sitename、sitedesc）"};
    call.console.writer().change([&](SiteDataset& list, SiteDatabase&) {
        MoveToSite(list, id);
        list.edit();
        Refused([&] {
            if (name)
                list.setFieldText(SiteColumn::sitename, *name);
            if (address)
                list.setFieldText(SiteColumn::sitedesc, *address);
        });
        Refused([&] { Save(list); });
    });
    call.console.catalog().refreshNow();
    return SiteAnswer(call, 200, id);
}

HttpResponse DeleteSite(RouteCall& call) {
    const std::int64_t id = PathId(call.param, kNoSuchSite);
    call.console.writer().change([&](SiteDataset& list, SiteDatabase&) {
        MoveToSite(list, id);
        list.deleteCurrent();
    });
    call.console.catalog().refreshNow();
    HttpResponse response;
    // 204 carries no body.
    response.status = 204;
    return response;
}

HttpResponse ImportSites(RouteCall& call) {
    const std::string name = UploadName(call.request);
    // A missing flag is passed to QueryFlag as an empty value.
    const bool skipExisting =
        QueryFlag("skip_existing", call.queryValue("skip_existing").value_or(""));
    const bool dryRun = QueryFlag("dry_run", call.queryValue("dry_run").value_or(""));

    // The readers take a file: the upload is written to a folder of its own, under its name, so
    // that its extension chooses the format as korvane-cli's import does.
    const TempFolder folder;
    const std::filesystem::path file = folder.path() / name;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(call.request.body.data(), static_cast<std::streamsize>(call.request.body.size()));
        if (!out.flush())
            throw Error("无法保存上传的文件");
    }
    ImportedSites read;
    try {
        // Read errors are the client's (400), and the temp path in the message is swapped for the
        // uploaded name.
        read = ReadImportSites(file);
    } catch (const Error& error) {
        // Messages name the file: the name the user gave, not the folder it was kept in.
        throw ApiError{400, Replaced(error.what(), file.string(), name)};
    }

    std::size_t duplicates = 0, added = 0;
    call.console.writer().change([&](SiteDataset& list, SiteDatabase& database) {
        // Duplicates are found inside change, against the list as it stands then.
        const std::vector<bool> duplicate = FindImportDuplicates(list, read.sites);
        duplicates = static_cast<std::size_t>(std::count(duplicate.begin(), duplicate.end(), true));
        // A dry run stops here: nothing is stored and added stays 0.
        if (dryRun)
            return;
        // All or nothing: a site the list refuses leaves the list as it was.
        WriteGroup group(database);
        sqlite::Savepoint savepoint(database.connection(), "console_import");
        // If StoreImportSites throws, release and commit are never reached.
        try {
            // An empty vector is passed when not skipping, so every site read is stored,
            // duplicates included.
            added = StoreImportSites(list, database, read.sites,
                                     skipExisting ? duplicate : std::vector<bool>{});
        } catch (const Error& error) {
            throw ApiError{400, std::string(error.what()) + "（未导入任何网站）"};
        }
        savepoint.release();
        group.commit();
    });
    if (!dryRun)
        call.console.catalog().refreshNow();
    Json body = Json::object();
    body["added"] = added;
    body["duplicates"] = duplicates;
    // skipped equals duplicates only for a real import that skips; it is 0 otherwise.
    body["skipped"] = skipExisting && !dryRun ? duplicates : 0;
    body["no_address"] = read.emptyAddresses;
    // The count of sites read is reported only for a dry run.
    if (dryRun)
        body["sites"] = read.sites.size();
    return JsonAnswer(200, body);
}

HttpResponse ExportXlsx(RouteCall& call) {
    return Export(call, ExportFormat::Xlsx);
}

HttpResponse ExportXls(RouteCall& call) {
    return Export(call, ExportFormat::Xls);
}

} // namespace ardentia::web
