/*
 * Makes LinkLabel usable from the keyboard and by screen readers. A left-button release, the
 * activation keys and the accessible press action all go through activate(), which emits
 * activated(). Screen readers reach it through LinkLabelAccessible, which a factory hands out; the
 * first LinkLabel constructed installs that factory once for the whole process.
 */
#include "shell/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace ardentia {
namespace {

class LinkLabelAccessible : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Link) {
        // Tells accessibility clients that activated() is the signal this control drives.
        addControllingSignal(QStringLiteral("activated()"));
    }

    QString text(QAccessible::Text t) const override {
        // With no accessible name set, the visible text serves as the name.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        // Press is listed before the inherited actions.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<LinkLabel*>(widget())->activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* LinkLabelFactory(const QString& className, QObject* object) {
    // The name includes the namespace, as the meta-object reports it; for any other class nullptr
    // lets other factories and Qt's defaults answer.
    if (className == QLatin1String("ardentia::LinkLabel") && object != nullptr &&
        object->isWidgetType())
        return new LinkLabelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // A function-local static runs its initializer once, so only the first LinkLabel installs the
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(LinkLabelFactory);
        return true;
    }();
    (void)installed;
    // Plain text, so markup in the text is shown as written.
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::activate() {
    emit activated();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Releasing the button outside the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        // Accepted so the key does not travel on to the parent.
        event->accept();
        activate();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    // Drawn after the label has painted, over its text.
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}

} // namespace ardentia
