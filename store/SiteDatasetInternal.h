#pragma once
// What the three source files of SiteDataset share: the notifications and two column numbers.

#include "store/SiteDataset.h"

#include <utility>

namespace ardentia {

inline constexpr int kDatasetIdColumn = static_cast<int>(SiteColumn::id);
inline constexpr int kDatasetCheckDateColumn = static_cast<int>(SiteColumn::checkdate);

template <typename F> void SiteDataset::notify(F&& call) {
    if (m_disableCount > 0) {
        m_changedWhileDisabled = true;
        return;
    }
    notifyCursor(std::forward<F>(call));
}

template <typename F> void SiteDataset::notifyCursor(F&& call) {
    if (m_disableCount > 0)
        return;
    // A copy: a listener may remove itself.
    const auto listeners = m_listeners;
    for (auto* listener : listeners)
        call(*listener);
}

} // namespace ardentia
