/*
 * Carries out the site-list commands on the desktop program's site database. Most commands open it
 * through OpenSites, append a record or move to one by id in its SiteDataset, and store it through
 * the shared save rules, so the command line refuses what the edit dialog refuses. Failures reach
 * the caller as Error, or as UsageError for command-line mistakes. Import reads and checks the
 * whole file before the database is opened, reports skipped and duplicate rows on err, and on a
 * refused site rewrites the error to say how far it got. Export reads the table directly, without
 * the dataset.
 */
#include "cli/SiteCommands.h"

#include "cli/SiteTable.h"
#include "exchange/SiteExport.h"
#include "exchange/SiteImport.h"
#include "store/SiteSaveRules.h"
#include "store/SiteSchema.h"
#include "text/Error.h"

#include <algorithm>
#include <unistd.h>

namespace ardentia::cli {

namespace {

// Stores the current record under the edit dialog's rules, or says why not.
void save(SiteDataset& list) {
    // Every outcome other than Saved becomes an Error carrying the same message text the dialog
    // shows.
    switch (SaveSiteRecord(list)) {
    case SaveOutcome::Saved:
        return;
    case SaveOutcome::NameMissing:
        throw Error(std::string(kSiteNameMissingMessage));
    case SaveOutcome::AddressMissing:
        throw Error(std::string(kSiteAddressMissingMessage));
    }
}

} // namespace

void InitCommand(const std::filesystem::path& file) {
    CreateSiteDatabaseFile(file);
}

void ListCommand(const GlobalOptions& options, bool json, std::ostream& out) {
    OpenSites sites(options.db);
    const SiteDataset& list = sites.list();
    // --json wins. Otherwise a terminal gets the aligned table and a pipe or file gets
    // tab-separated lines.
    if (json) {
        // dump(-1, ...) writes one compact line per site. false keeps non-ASCII text as UTF-8, and
        // replace puts U+FFFD for invalid UTF-8 instead of throwing.
        for (int row = 0; row < list.rowCount(); ++row)
            out << SiteJson(list, row).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace)
                << '\n';
    } else if (::isatty(STDOUT_FILENO)) {
        PrintAlignedTable(list, out);
    } else {
        PrintTabSeparated(list, out);
    }
}

void AddCommand(const GlobalOptions& options, const std::string& name, const std::string& address,
                std::ostream& out) {
    OpenSites sites(options.db);
    SiteDataset& list = sites.list();
    // Starts a new record. The id printed after save is that of the dataset's current row.
    list.append();
    list.setFieldText(SiteColumn::sitename, name);
    list.setFieldText(SiteColumn::sitedesc, address);
    save(list);
    out << list.idAt(list.currentRow()) << '\n';
}

void EditCommand(const GlobalOptions& options, std::int64_t id,
                 const std::optional<std::string>& name,
                 const std::optional<std::string>& address) {
    // Checked before the database is opened, so a bare "edit ID" never touches the file.
    if (!name && !address)
        throw UsageError("edit: nothing to change; give --name, --address or both");
    OpenSites sites(options.db);
    SiteDataset& list = sites.list();
    // The record must be current and in edit state before its fields are set.
    sites.moveToId(id);
    list.edit();
    if (name)
        list.setFieldText(SiteColumn::sitename, *name);
    if (address)
        list.setFieldText(SiteColumn::sitedesc, *address);
    save(list);
}

void DeleteCommand(const GlobalOptions& options, std::int64_t id) {
    OpenSites sites(options.db);
    sites.moveToId(id);
    sites.list().deleteCurrent();
}

void ImportCommand(const GlobalOptions& options, const std::filesystem::path& file,
                   bool skipExisting, std::ostream& out, std::ostream& err) {
    // The file is read whole first: a file that cannot be read imports nothing.
    const ImportedSites read = ReadImportSites(file);
    OpenSites sites(options.db);
    SiteDataset& list = sites.list();
    // One flag per read site, true where it repeats a stored site or an earlier row of the file.
    const std::vector<bool> duplicates = FindImportDuplicates(list, read.sites);
    const auto duplicateCount =
        static_cast<std::size_t>(std::count(duplicates.begin(), duplicates.end(), true));
    if (read.emptyAddresses > 0)
        err << "korvane-cli: " << read.emptyAddresses
            << (read.emptyAddresses == 1 ? " row" : " rows") << " without an address skipped\n";
    // Said only when there are any: a list without duplicates imports as quietly as before.
    if (duplicateCount > 0)
        err << "korvane-cli: " << duplicateCount
            << (duplicateCount == 1 ? " row was a duplicate" : " rows were duplicates")
            << " of a site already in the list or earlier in the file"
            << (skipExisting ? " (skipped)" : " (added all the same; --skip-existing skips them)")
            << '\n';
    // Taken before storing, so a failure can tell how many rows this import added.
    const int before = list.rowCount();
    try {
        // Without --skip-existing an empty flag vector is passed, and no row is left out.
        out << StoreImportSites(list, sites.database(), read.sites,
                                skipExisting ? duplicates : std::vector<bool>{})
            << '\n';
    } catch (const Error& e) {
        // The sites before the refused one are stored: say how many, and where it stopped.
        int added = list.rowCount() - before;
        // A row still being inserted counts in rowCount but was not stored. With 10 rows before
        // and 14 after, that gives 3 stored, and the message says it stopped at site 4.
        if (list.state() == DatasetState::Inserting)
            --added;
        // With nothing stored and no insert pending, the original error goes up unchanged.
        if (added <= 0 && list.state() != DatasetState::Inserting)
            throw;
        // Text lists are counted in lines, other formats in sites.
        const char* unit = ImportFormatOf(file) == ImportFormat::Text ? "line" : "site";
        throw Error(std::string(e.what()) + " (import stopped at " + unit + " " +
                    std::to_string(added + 1) + "; the " + std::to_string(added) +
                    " sites before it were added)");
    }
}

void ExportCommand(const GlobalOptions& options, const std::filesystem::path& file) {
    // Checked before the database is opened: a wrong name is a wrong command line.
    const auto format = ExportFormatOf(file);
    // An unsupported extension gives no format, which is a usage error with status 2.
    if (!format)
        throw UsageError(
            "export: FILE must end in .xlsx (Excel workbook) or .xls (Excel 97-2003): " +
            file.string());
    // Straight from the table: a list in memory would only be read to be written out.
    SiteDatabase database;
    // The database is opened on its own, without OpenSites or the dataset.
    OpenSiteDatabaseFile(database, options.db);
    ExportSiteTable(database, file, DefaultExportColumns(), *format);
}

} // namespace ardentia::cli
