#pragma once
// Draws every data cell of the site grid in the colour of its row's filing status (is_register):
// the whole row red, green, blue or black, white on the selection. The text is placed as the grid
// always placed it: five pixels in from the left, or centred on the width of the trimmed value
// for the centred columns, and vertically centred on the height of the font.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

namespace ardentia {

class SiteGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The text colour of a row by its is_register, compared exactly.
    static QColor StatusColour(const QString& isRegister);

    // The top-left corner of a cell's text. Divisions truncate toward zero, so a centred text
    // wider than its cell starts left of the cell.
    static QPoint TextOrigin(const QRect& cell, bool centred, int textWidth, int textHeight);

private:
    void DBGridEh1DrawColumnCell(QPainter& canvas, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const;
};

} // namespace ardentia
