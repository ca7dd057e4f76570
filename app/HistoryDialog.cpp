#include "app/HistoryDialog.h"

#include "shell/SongFont.h"
#include "store/SiteHistory.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <vector>

namespace ardentia {

namespace {

QString Shown(const OptionalText& text) {
    return text ? QString::fromStdString(*text) : QString();
}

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

    auto* caption = new QLabel(
        rows.empty() ? QStringLiteral("该网站还没有检查记录。")
                     : QStringLiteral(
                           "共 %1 次检查，最新的在最上面；标有“变化”的一次，备案情况与上一次不同。")
                           .arg(rows.size()),
        this);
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
        const QStringList cells = {QString::fromStdString(entry->checkedAt),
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
            if (entry->changed) {
                item->setFont(bold);
                item->setForeground(QColor(0xC6, 0x28, 0x28));
            }
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
}

} // namespace ardentia
