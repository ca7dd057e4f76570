/*
 * Paints each site-grid cell entirely by itself: paint hands over to DBGridEh1DrawColumnCell,
 * which fills the cell with the palette's base or highlight brush and then draws the one-line
 * display text in the row's status colour from StatusColour, or in white when selected. TextOrigin
 * places the text. For centred columns, the width it centres on is measured on the trimmed stored
 * text (StoredTextRole through TrimControls), not on the display text. Left-aligned columns pass a
 * width of 0, which TextOrigin ignores.
 */
#include "app/SiteGridDelegate.h"

#include "app/SiteGridModel.h"
#include "app/TrimControls.h"

#include <QFontMetrics>
#include <QPainter>

namespace ardentia {

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

// One line: a line break or a tab inside a memo value is drawn as a blank.
QString OneLine(QString text) {
    for (QChar& c : text) {
        // Every code below 32 is a control character, including tab, CR and LF. Each one is
        // replaced in place by one space, so the text keeps its length. The text is a by-value
        // copy, so the model's value is untouched.
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QColor SiteGridDelegate::StatusColour(const QString& isRegister) {
    if (isRegister == QStringLiteral("未备案"))
        return kRed;
    if (isRegister == QStringLiteral("已备案"))
        return kGreen;
    if (isRegister == QStringLiteral("审核中"))
        return kBlue;
    return kBlack;
}

QPoint SiteGridDelegate::TextOrigin(const QRect& cell, bool centred, int textWidth,
                                    int textHeight) {
    const int y = cell.top() + (cell.height() - textHeight) / 2;
    // Example: a cell at left 10, top 0, 100 wide and 20 high, with text 40 wide and a font 14
    // high. Centred, the text starts at (40, 3). Left-aligned, it starts at (15, 3).
    const int x = centred ? cell.left() + (cell.width() - textWidth) / 2 : cell.left() + 5;
    return {x, y};
}

void SiteGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The whole cell is painted here: the handler fills it with the background before its text,
    // so nothing of a default drawing would stay visible.
    DBGridEh1DrawColumnCell(*painter, option, index);
}

void SiteGridDelegate::DBGridEh1DrawColumnCell(QPainter& canvas, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QColor colour = StatusColour(index.data(SiteGridModel::IsRegisterRole).toString());
    if (selected)
        colour = kWhite;

    const QFontMetrics metrics(option.font);
    const QString text = OneLine(index.data(Qt::DisplayRole).toString());
    const bool centred = SiteGridModel::Columns()[index.column()].centred;
    // The width matters only when centring, so it is skipped otherwise.
    const int width = centred ? metrics.horizontalAdvance(TrimControls(
                                    index.data(SiteGridModel::StoredTextRole).toString()))
                              : 0;
    const QPoint origin = TextOrigin(option.rect, centred, width, metrics.height());

    // Taking the Active or Inactive group makes the background follow whether the view's window
    // has focus.
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QBrush background = selected ? option.palette.brush(group, QPalette::Highlight)
                                       : option.palette.brush(group, QPalette::Base);

    // save and restore keep the clip, font and pen set below from reaching the next cell painted
    // with the same painter.
    canvas.save();
    // The clip stops a text wider than its cell from drawing over its neighbours.
    canvas.setClipRect(option.rect);
    canvas.fillRect(option.rect, background);
    canvas.setFont(option.font);
    canvas.setPen(colour);
    // This drawText overload takes the baseline, so the font's ascent is added to the text's top.
    canvas.drawText(origin.x(), origin.y() + metrics.ascent(), text);
    canvas.restore();
}

} // namespace ardentia
