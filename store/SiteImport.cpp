// The database side of the import: one post per line inside one write group.
#include "store/SiteImport.h"

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSaveRules.h"
#include "text/Gbk.h"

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

} // namespace

std::size_t ImportSiteLines(SiteDataset& list, SiteDatabase& database,
                            const std::vector<std::string_view>& lines) {
    ControlsDisabled suspended(list);
    // The group commits the lines stored so far also when a line fails and the error goes on.
    WriteGroup group(database);
    std::size_t added = 0;
    for (const std::string_view line : lines) {
        const std::string text = GbkToUtf8(CutImportLine(line));
        list.append();
        list.setFieldText(SiteColumn::sitename, text);
        list.setFieldText(SiteColumn::siteurl, text);
        list.setFieldText(SiteColumn::sitedesc, text);
        list.setFieldText(SiteColumn::state, kStateNotChecked);
        list.post();
        ++added;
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
