/*
 * Keeps a QHeaderView's column order, hidden set and widths in an INI settings group, keyed by
 * column name rather than index, so saved names with no matching column are skipped and unsaved
 * columns keep their defaults. The constructor restores first and only then listens to the header.
 * Each resize or move restarts a 500 ms single-shot timer whose timeout calls save, so a whole
 * drag gives one write. save compares current() with m_saved and writes only on a difference.
 * m_restoring keeps resized from recording the sizes that restore itself sets.
 */
#include "app/SiteGridLayout.h"

#include <QHeaderView>
#include <QSettings>
#include <algorithm>

namespace ardentia {

namespace {

// The program's settings file, shared with its other settings (each in its own group).
QSettings ProgramSettings() {
    // Per-user INI file, with both organisation and application named Ardentia.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ardentia"),
                     QStringLiteral("Ardentia"));
}

// Widths outside this range come from a damaged file: the default stays.
constexpr int kMinWidth = 8;
constexpr int kMaxWidth = 4000;
constexpr int kSaveDelayMs = 500;

QStringList SplitNames(const QString& text) {
    QStringList names;
    // Example: "id, sitename" gives ["id", "sitename"], the inverse of the ", " join in save.
    for (const QString& name : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << name.trimmed();
    return names;
}

} // namespace

SiteGridLayout::SiteGridLayout(QHeaderView* titles, QStringList names, std::vector<int> widths)
    : QObject(nullptr), m_titles(titles), m_names(std::move(names)), m_widths(std::move(widths)) {
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(kSaveDelayMs);
    connect(&m_saveSoon, &QTimer::timeout, this, &SiteGridLayout::save);
    // Restoring before sectionResized is connected means the restored sizes start no save.
    restore();
    connect(titles, &QHeaderView::sectionResized, this, &SiteGridLayout::resized);
    // A move has nothing of its own to record: current() reads the order from the header when the
    // timer fires.
    connect(titles, &QHeaderView::sectionMoved, this, [this] { m_saveSoon.start(); });
}

void SiteGridLayout::restore() {
    m_restoring = true;
    QSettings settings = ProgramSettings();
    settings.beginGroup(Group());
    Saved saved;
    saved.order = SplitNames(settings.value(QStringLiteral("order")).toString());
    saved.hidden = SplitNames(settings.value(QStringLiteral("hidden")).toString());
    settings.beginGroup(QStringLiteral("widths"));
    for (int logical = 0; logical < m_names.size(); ++logical) {
        bool ok = false;
        const int width = settings.value(m_names[logical]).toInt(&ok);
        // ok is false for a missing or non-numeric value. In that case, as for an out-of-range
        // one, the width passed to the constructor stays.
        if (ok && width >= kMinWidth && width <= kMaxWidth) {
            m_widths[static_cast<std::size_t>(logical)] = width;
            saved.widths[m_names[logical]] = width;
        }
    }
    settings.endGroup();
    settings.endGroup();

    // With stretch off, every section, the last included, takes its exact width. Stretch goes back
    // on once order and hiding have settled which column is last shown.
    m_titles->setStretchLastSection(false);
    for (int logical = 0; logical < m_names.size(); ++logical)
        m_titles->resizeSection(logical, m_widths[static_cast<std::size_t>(logical)]);
    // Known names go first in their saved order; the others keep their order after them.
    int visual = 0;
    for (const QString& name : saved.order) {
        const int logical = static_cast<int>(m_names.indexOf(name));
        // Example: the order "sitename, id, sitename" moves sitename to 0 and id to 1. The second
        // sitename now has visual index 0, which is below 2, so it is skipped.
        if (logical < 0 || m_titles->visualIndex(logical) < visual)
            continue; // unknown, or named twice
        m_titles->moveSection(m_titles->visualIndex(logical), visual++);
    }
    // One column stays shown whatever the file says.
    int hidden = 0;
    for (int logical = 0; logical < m_names.size(); ++logical) {
        // Example with nine columns and all nine named hidden: logical 0 to 7 are hidden, and
        // logical 8 meets hidden + 1 == 9, so it stays shown.
        const bool hide = saved.hidden.contains(m_names[logical]) && hidden + 1 < m_names.size();
        m_titles->setSectionHidden(logical, hide);
        hidden += hide ? 1 : 0;
    }
    m_titles->setStretchLastSection(true);
    // Saved again only when the user changes something.
    m_saved = current();
    m_restoring = false;
}

int SiteGridLayout::lastShown() const {
    // Walks visual positions from the right. The first section not hidden is the one the header
    // stretches.
    for (int visual = m_titles->count() - 1; visual >= 0; --visual) {
        const int logical = m_titles->logicalIndex(visual);
        if (!m_titles->isSectionHidden(logical))
            return logical;
    }
    return -1;
}

void SiteGridLayout::resized(int logical, int oldSize, int newSize) {
    if (m_restoring || logical < 0 || logical >= m_names.size())
        return;
    // Hiding and showing pass through here with a size of 0.
    if (oldSize == 0 || newSize == 0) {
        // The width of 0 is not recorded, so m_widths keeps the width the column had, and showing
        // it again restores that. The save still runs, to record the changed hidden list.
        m_saveSoon.start();
        return;
    }
    // The stretched column's width is the window's doing, not the user's.
    if (logical == lastShown())
        return;
    m_widths[static_cast<std::size_t>(logical)] = newSize;
    m_saveSoon.start();
}

SiteGridLayout::Saved SiteGridLayout::current() const {
    Saved layout;
    for (int visual = 0; visual < m_titles->count(); ++visual) {
        const int logical = m_titles->logicalIndex(visual);
        if (logical < 0 || logical >= m_names.size())
            continue;
        layout.order << m_names[logical];
        if (m_titles->isSectionHidden(logical))
            layout.hidden << m_names[logical];
        // Widths come from m_widths, not from the header. This way a stretched column saves its
        // unstretched width and a hidden one keeps a real width rather than 0.
        layout.widths[m_names[logical]] = m_widths[static_cast<std::size_t>(logical)];
    }
    return layout;
}

void SiteGridLayout::save() {
    // Stopping the timer keeps a direct call, such as when the grid goes, from being followed by a
    // second, redundant write.
    m_saveSoon.stop();
    const Saved layout = current();
    // The defaulted == compares order, hidden names and all widths.
    if (layout == m_saved)
        return;
    QSettings settings = ProgramSettings();
    settings.beginGroup(Group());
    settings.setValue(QStringLiteral("order"), layout.order.join(QStringLiteral(", ")));
    settings.setValue(QStringLiteral("hidden"), layout.hidden.join(QStringLiteral(", ")));
    settings.beginGroup(QStringLiteral("widths"));
    for (const auto& [name, width] : layout.widths)
        settings.setValue(name, width);
    settings.endGroup();
    settings.endGroup();
    // sync writes the file at once rather than leaving it to QSettings' destructor.
    settings.sync();
    m_saved = layout;
}

} // namespace ardentia
