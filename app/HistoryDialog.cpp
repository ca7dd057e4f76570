#include "app/HistoryDialog.h"

#include "shell/SongFont.h"
#include "store/SiteHistory.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace ardentia {

namespace {

QString Shown(const OptionalText& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// "YYYY-MM-DD HH:MM" of a "YYYY-MM-DD HH:MM:SS" time.
QString ToMinute(const std::string& time) {
    return QString::fromStdString(time.size() >= 16 ? time.substr(0, 16) : time);
}

// When the row's results were seen: the time of a single one, the first and last time of a streak
// with its count.
QString WhenSeen(const HistoryEntry& entry) {
    if (entry.checks <= 1 || entry.lastCheckedAt.empty() || entry.lastCheckedAt == entry.checkedAt)
        return QString::fromStdString(entry.checkedAt);
    return QStringLiteral("%1 – %2（%3 次）")
        .arg(ToMinute(entry.checkedAt), ToMinute(entry.lastCheckedAt))
        .arg(entry.checks);
}

// The longest a column of free text takes before its text is cut (the whole text is its tip).
constexpr int kMostTextColumnWidth = 200;

} // namespace

HistoryDialog::HistoryDialog(SiteDatabase& database, std::int64_t siteId, const QString& siteName,
                             QWidget* parent)
    : QDialog(parent), m_table(new QTableWidget(this)) {
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(QStringLiteral("检查历史 - %1").arg(siteName));
    setFont(SongFont(12));
    resize(900, 420);

    std::vector<HistoryEntry> rows;
    SiteHistory::ForEach(database, siteId, false,
                         [&rows](const HistoryEntry& entry) { rows.push_back(entry); });

    std::int64_t checks = 0;
    for (const HistoryEntry& entry : rows)
        checks += entry.checks;
    // A row is a result, or a streak of equal ones.
    auto* caption = new QLabel(
        rows.empty() ? QStringLiteral("该网站还没有检查记录。")
                     : QStringLiteral("共 %1 次检查，%2 行（结果相同的连续检查合为一行），最新的在"
                                      "最上面；标有“变化”并以粗体显示的，备案情况与上一次不同。")
                           .arg(checks)
                           .arg(rows.size()),
        this);
    caption->setWordWrap(true);
    caption->setObjectName(QStringLiteral("HistoryCaption"));

    const QStringList titles = {
        QStringLiteral("检查时间"),      QStringLiteral("变化"),     QStringLiteral("是否备案"),
        QStringLiteral("备案/许可证号"), QStringLiteral("主办单位"), QStringLiteral("网站名称"),
        QStringLiteral("网站首页网址"),  QStringLiteral("IP地址"),   QStringLiteral("IP所在位置")};
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setAccessibleName(QStringLiteral("检查历史"));
    m_table->setColumnCount(static_cast<int>(titles.size()));
    m_table->setHorizontalHeaderLabels(titles);
    m_table->setRowCount(static_cast<int>(rows.size()));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    QFont bold = font();
    bold.setBold(true);
    int row = 0;
    for (auto entry = rows.rbegin(); entry != rows.rend(); ++entry, ++row) {
        const QStringList cells = {WhenSeen(*entry),
                                   entry->changed ? QStringLiteral("变化") : QString(),
                                   Shown(entry->isRegister),
                                   Shown(entry->licenceNo),
                                   Shown(entry->sponsor),
                                   Shown(entry->sitenameBa),
                                   Shown(entry->siteurlBa),
                                   Shown(entry->siteIP),
                                   Shown(entry->siteAddr)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            // Bold, not red: red in this program means "not filed".
            if (entry->changed)
                item->setFont(bold);
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
    // Every column in sight without a horizontal scroll bar: long free texts are cut (their tip
    // holds them whole) and the dialog grows, within the screen, for the rest.
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    int needed = m_table->frameWidth() * 2 + m_table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_table->columnCount(); ++column) {
        if (column >= 4 && column != 7)
            m_table->setColumnWidth(column,
                                    std::min(m_table->columnWidth(column), kMostTextColumnWidth));
        needed += m_table->columnWidth(column);
    }
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    resize(std::clamp(needed + 24, 900, std::max(900, screen.width() - 40)), 420);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
}

} // namespace ardentia
