#pragma once
// The save rules of a site record, as the edit dialog's save applies them to the list's current
// record: a name and an address are required, a record without a state becomes "not yet checked".
// The dialog and korvane-cli's add and edit share them.

#include <string_view>

namespace ardentia {

class SiteDataset;

inline constexpr std::string_view kSiteNameMissingMessage =
    "请填写网站名称，否则系统无法保存数据！";
inline constexpr std::string_view kSiteAddressMissingMessage =
    "请填写网站地址，否则系统无法保存数据！";
inline constexpr std::string_view kStateNotChecked = "尚未检测";
inline constexpr std::string_view kStateChecked = "已经检查";

enum class SaveOutcome {
    Saved,          // stored, or nothing to store (the record was browsing and had a state)
    NameMissing,    // sitename has no value or only bytes of value 32 or less: nothing stored
    AddressMissing, // the same for sitedesc
};

// Applies the rules to the current record of list and stores it (post) when it is pending.
// The name is checked before the address. Errors of the store (a value too long, a refusal by
// the database) are raised as Error and leave the record pending.
SaveOutcome SaveSiteRecord(SiteDataset& list);

} // namespace ardentia
