// The database side of the import: one post per line inside one write group.
#include "exchange/SiteImport.h"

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

} // namespace

std::size_t ImportSiteLines(SiteDataset& list, SiteDatabase& database,
                            const std::vector<std::string_view>& lines) {
    ControlsDisabled suspended(list);
    // The group commits the lines stored so far also when a line fails and the error goes on.
    WriteGroup group(database);
    list.reserve(lines.size());
    static const std::vector<SiteColumn> columns{SiteColumn::sitename, SiteColumn::siteurl,
                                                 SiteColumn::sitedesc, SiteColumn::state};
    std::vector<std::string> texts;
    std::size_t added = 0;
    for (std::size_t start = 0; start < lines.size(); start += SiteDataset::kMaxStoredAtOnce) {
        const std::size_t end = std::min(lines.size(), start + SiteDataset::kMaxStoredAtOnce);
        texts.resize((end - start) * columns.size());
        for (std::size_t i = start, k = 0; i < end; ++i) {
            ImportLineText(lines[i], texts[k]);
            texts[k + 1] = texts[k];
            texts[k + 2] = texts[k];
            texts[k + 3] = kStateNotChecked;
            k += columns.size();
        }
        try {
            // Many lines a statement: a statement costs far more than a line.
            list.appendStored(columns, texts);
            added += end - start;
            continue;
        } catch (const Error&) {
            // Nothing of these lines is stored. When the database dropped the whole group, the
            // import ends here; otherwise the lines go one by one, so that it stops exactly at
            // the refused line, with its record pending.
            if (database.connection().autocommit())
                throw;
        }
        for (std::size_t i = start, k = 0; i < end; ++i, k += columns.size()) {
            list.append();
            list.setFieldText(SiteColumn::sitename, texts[k]);
            list.setFieldText(SiteColumn::siteurl, texts[k]);
            list.setFieldText(SiteColumn::sitedesc, texts[k]);
            list.setFieldText(SiteColumn::state, kStateNotChecked);
            list.post();
            ++added;
        }
    }
    group.commit();
    return added;
}

std::size_t ImportSiteList(SiteDataset& list, SiteDatabase& database,
                           const std::filesystem::path& file) {
    const std::string bytes = ReadImportFile(file);
    return ImportSiteLines(list, database, SplitImportLines(bytes));
}

} // namespace ardentia
