// The database side of the import (one post per site inside one write group) and the choice of
// reader by the file's extension.
#include "exchange/SiteImport.h"

#include "exchange/CsvImport.h"
#include "exchange/XlsImport.h"
#include "exchange/XlsxImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSaveRules.h"
#include "store/Sqlite.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <algorithm>

namespace ardentia {

namespace {

// Resumes the list's listeners however the import ends.
class ControlsDisabled {
public:
    explicit ControlsDisabled(SiteDataset& list) : m_list(list) { m_list.DisableControls(); }
    ~ControlsDisabled() { m_list.EnableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    SiteDataset& m_list;
};

// The UTF-8 text of a line's cut into out (whose room is reused). Plain ASCII, nearly every
// address, is the same in both.
void ImportLineText(std::string_view line, std::string& out) {
    const std::string_view cut = CutImportLine(line);
    for (const char c : cut) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = GbkToUtf8(cut);
            return;
        }
    }
    out.assign(cut);
}

// Appends count records, record i's four texts (sitename, siteurl, sitedesc, state) written by
// fill(i, texts) into texts[0..3].
template <typename Fill>
std::size_t StoreRecords(SiteDataset& list, SiteDatabase& database, std::size_t count,
                         const Fill& fill) {
    ControlsDisabled suspended(list);
    // The group commits the records stored so far also when one fails and the error goes on.
    WriteGroup group(database);
    list.reserve(count);
    static const std::vector<SiteColumn> columns{SiteColumn::sitename, SiteColumn::siteurl,
                                                 SiteColumn::sitedesc, SiteColumn::state};
    std::vector<std::string> texts;
    std::size_t added = 0;
    for (std::size_t start = 0; start < count; start += SiteDataset::kMaxStoredAtOnce) {
        const std::size_t end = std::min(count, start + SiteDataset::kMaxStoredAtOnce);
        texts.resize((end - start) * columns.size());
        for (std::size_t i = start, k = 0; i < end; ++i, k += columns.size())
            fill(i, &texts[k]);
        try {
            // Many records a statement: a statement costs far more than a record.
            list.appendStored(columns, texts);
            added += end - start;
            continue;
        } catch (const Error&) {
            // Nothing of these records is stored. When the database dropped the whole group, the
            // import ends here; otherwise they go one by one, so that it stops exactly at the
            // refused one, with its record pending.
            if (database.connection().autocommit())
                throw;
        }
        for (std::size_t i = start, k = 0; i < end; ++i, k += columns.size()) {
            list.append();
            for (std::size_t c = 0; c < columns.size(); ++c)
                list.setFieldText(columns[c], texts[k + c]);
            list.post();
            ++added;
        }
    }
    group.commit();
    return added;
}

} // namespace

std::size_t ImportSiteLines(SiteDataset& list, SiteDatabase& database,
                            const std::vector<std::string_view>& lines) {
    return StoreRecords(list, database, lines.size(), [&](std::size_t i, std::string* texts) {
        ImportLineText(lines[i], texts[0]);
        texts[1] = texts[0];
        texts[2] = texts[0];
        texts[3] = kStateNotChecked;
    });
}

std::size_t StoreImportSites(SiteDataset& list, SiteDatabase& database,
                             const std::vector<ImportSite>& sites, const std::vector<bool>& skip) {
    std::vector<const ImportSite*> kept;
    kept.reserve(sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (i >= skip.size() || !skip[i])
            kept.push_back(&sites[i]);
    }
    return StoreRecords(list, database, kept.size(), [&](std::size_t i, std::string* texts) {
        texts[0] = kept[i]->name;
        texts[1] = kept[i]->address;
        texts[2] = kept[i]->address;
        texts[3] = kStateNotChecked;
    });
}

ImportFormat ImportFormatOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".csv")
        return ImportFormat::Csv;
    if (extension == ".xlsx")
        return ImportFormat::Xlsx;
    if (extension == ".xls")
        return ImportFormat::Xls;
    return ImportFormat::Text;
}

ImportedSites ReadImportSites(const std::filesystem::path& file) {
    const std::string bytes = ReadImportFile(file);
    const ImportFormat format = ImportFormatOf(file);
    if (format == ImportFormat::Text) {
        ImportedSites out;
        const std::vector<std::string_view> lines = SplitImportLines(bytes);
        out.sites.resize(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ImportLineText(lines[i], out.sites[i].address);
            out.sites[i].name = out.sites[i].address;
        }
        return out;
    }
    try {
        // The sites are gathered as the rows are read: nothing of a row is kept past its name
        // and address.
        ImportSiteCollector collector;
        switch (format) {
        case ImportFormat::Csv:
            ReadCsvRows(bytes, collector);
            break;
        case ImportFormat::Xlsx:
            ReadXlsxRows(bytes, collector);
            break;
        case ImportFormat::Xls:
            ReadXlsRows(file, bytes, collector);
            break;
        case ImportFormat::Text:
            break;
        }
        return collector.finish();
    } catch (const Error& e) {
        throw Error("无法导入文件“" + file.string() + "”：" + e.what() + "。未导入任何网站。");
    }
}

std::size_t ImportSiteList(SiteDataset& list, SiteDatabase& database,
                           const std::filesystem::path& file) {
    if (ImportFormatOf(file) == ImportFormat::Text) {
        const std::string bytes = ReadImportFile(file);
        return ImportSiteLines(list, database, SplitImportLines(bytes));
    }
    return StoreImportSites(list, database, ReadImportSites(file).sites);
}

} // namespace ardentia
