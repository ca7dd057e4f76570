/*
 * Checks that a site record has a name and an address, fills a missing state with the not-checked
 * value, then posts the record.
 */
#include "store/SiteSaveRules.h"

#include "store/SiteDataset.h"
#include "text/TextUtils.h"

namespace ardentia {

namespace {
// A null value and one that is empty after trimming both count as missing.
bool isBlank(const SiteDataset& list, SiteColumn column) {
    return list.isNull(column) || TrimText(list.fieldText(column)).empty();
}
} // namespace

SaveOutcome SaveSiteRecord(SiteDataset& list) {
    if (isBlank(list, SiteColumn::sitename))
        return SaveOutcome::NameMissing;
    if (isBlank(list, SiteColumn::sitedesc))
        return SaveOutcome::AddressMissing;
    if (isBlank(list, SiteColumn::state)) {
        list.edit(); // nothing when already editing or inserting
        list.setFieldText(SiteColumn::state, kStateNotChecked);
    }
    list.post(); // nothing when browsing
    return SaveOutcome::Saved;
}

} // namespace ardentia
