#pragma once
// A label that is a link: a click on it, Enter or Space while it has the focus (it takes the focus
// with Tab) and an accessibility client's press action all activate it. Screen readers see it as a
// link with its text as the name and one action.

#include <QLabel>

namespace ardentia {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // What a click, the keys and the accessible action do.
    void activate();

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The focus shows as the usual dotted frame (the underline belongs to the mouse).
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ardentia
