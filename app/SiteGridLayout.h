#pragma once
// The site grid's columns as the user leaves them (their order, widths, and which are hidden),
// kept between starts in the group [SiteGrid] of the program's settings file and put back when a
// grid is made. Each user change is saved shortly after it is made, and at the latest when the
// grid goes. The last shown column stretches to the window's edge; its stretched width is never
// saved, only the width it had before.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <map>
#include <vector>

class QHeaderView;

namespace ardentia {

class SiteGridLayout : public QObject {
    Q_OBJECT
public:
    // names: the grid's column names, by logical index; widths: their widths at first start.
    // Restores the saved layout on titles and stretches its last shown column. The grid saves
    // and destroys the layout before its titles go.
    SiteGridLayout(QHeaderView* titles, QStringList names, std::vector<int> widths);

    // Writes the layout now, when it differs from what is saved.
    void save();

    // A column's width as the user left it: for the stretched column, the width it had before.
    int naturalWidth(int logical) const { return m_widths.at(static_cast<std::size_t>(logical)); }

    // The settings group of the layout.
    static QString Group() { return QStringLiteral("SiteGrid"); }

private:
    struct Saved {
        QStringList order;  // column names in their shown order
        QStringList hidden; // names of the hidden columns
        std::map<QString, int> widths;
        bool operator==(const Saved&) const = default;
    };

    void restore();
    Saved current() const;
    int lastShown() const; // logical index of the stretched column; -1 when none is shown
    void resized(int logical, int oldSize, int newSize);

    QHeaderView* m_titles;
    QStringList m_names;
    std::vector<int> m_widths; // by logical index, before any stretch
    Saved m_saved;
    QTimer m_saveSoon;
    bool m_restoring = false;
};

} // namespace ardentia
