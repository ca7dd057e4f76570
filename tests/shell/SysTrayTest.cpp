// TSysTray without a notification area (offscreen): its values, the hint cut, what reaches the
// platform's icon, and what each mouse action on the icon does. The platform's reports of mouse
// actions are played by emitting the icon's activated signal, as the platform does.
#include "shell/SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ardentia;

namespace {

// The tray's platform icon is found as a child object. The tests dereference it, so they rely on
// the tray creating one in its constructor.
QSystemTrayIcon* PlatformIcon(TSysTray& tray) {
    return tray.findChild<QSystemTrayIcon*>();
}

// A filled 16 by 16 pixmap gives a non-null icon, so a null platform icon can only mean it was
// never passed on.
QIcon SomeIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// Notes the menu that has popped up, with its place, and closes it. The menu is not modal: it is
// open as soon as the tray has shown it, before any event handler runs.
class MenuCloser {
public:
    // Holds only a reference to the log, so the log must outlive the closer.
    explicit MenuCloser(std::vector<std::string>& log) : m_log(log) {}
    // Check is called from inside each event handler and once more after the emit. If the tray
    // showed the menu before calling the event, the first call logs "menu" ahead of the event's
    // entry. Closing the popup means a later call finds none, so "menu" is logged at most once per
    // action.
    void Check() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            geometry = popup->geometry();
            m_log.push_back("menu");
            popup->close();
        }
    }
    // The geometry of the last popup found; it stays an empty QRect if none was seen.
    QRect geometry;

private:
    std::vector<std::string>& m_log;
};

} // namespace

TEST(SysTray, StartsInactiveWithTheComponentDefaults) {
    TSysTray tray(nullptr);
    EXPECT_FALSE(tray.Active());
    EXPECT_FALSE(tray.ShowDesigning());
    EXPECT_TRUE(tray.Icon().isNull());
    EXPECT_EQ(tray.Hint(), QStringLiteral("SysTray Component."));
    EXPECT_EQ(tray.PopupMenu(), nullptr);
    // PopupMode is a flags value, so the single flag is wrapped in TPopupMode to compare.
    EXPECT_EQ(tray.PopupMode, TPopupMode(pmRightClick));
    EXPECT_EQ(tray.PopupAlign, paRight);
    EXPECT_FALSE(PlatformIcon(tray)->isVisible());
}

// The cut counts GBK bytes, not characters: each Chinese character here is two bytes, so 31 of
// them make 62 and a trailing letter makes 63, which still fits. Adding "ab" would make 64, so the
// "b" goes. Thirty-two characters would make 64, and the last one is dropped whole rather than
// split. With "a" in front of 40 characters, 1 + 31 × 2 = 63 bytes are kept.
TEST(SysTray, HintKeepsAtMost63BytesOfItsGbkForm) {
    const QString zhong(QChar(0x4E2D)); // two bytes in GBK
    const QString chinese31 = zhong.repeated(31);
    struct Case {
        QString hint;
        QString kept;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("Ardentia"), QStringLiteral("Ardentia")},
        {QString(63, QLatin1Char('a')), QString(63, QLatin1Char('a'))},
        {QString(64, QLatin1Char('a')), QString(63, QLatin1Char('a'))},
        {QString(300, QLatin1Char('x')), QString(63, QLatin1Char('x'))},
        {chinese31 + QStringLiteral("a"), chinese31 + QStringLiteral("a")},
        {chinese31 + QStringLiteral("ab"), chinese31 + QStringLiteral("a")},
        // The 32nd character would take bytes 63 and 64: it is dropped whole.
        {zhong.repeated(32), chinese31},
        {QStringLiteral("a") + zhong.repeated(40), QStringLiteral("a") + chinese31},
    };
    // A fresh tray for each case, so no hint from an earlier case can show through.
    for (const Case& c : cases) {
        TSysTray tray(nullptr);
        tray.SetHint(c.hint);
        EXPECT_EQ(tray.Hint(), c.kept) << c.hint.toStdString();
    }
}

// SetIcon and SetHint only store their values while the tray is inactive. Activating pushes both
// to the platform icon, and while active each SetHint updates the tooltip at once.
TEST(SysTray, IconAndHintReachThePlatformOnlyWhileActive) {
    TSysTray tray(nullptr);
    QSystemTrayIcon* icon = PlatformIcon(tray);
    tray.SetIcon(SomeIcon());
    tray.SetHint(QStringLiteral("Ardentia"));
    EXPECT_FALSE(icon->isVisible());
    EXPECT_TRUE(icon->toolTip().isEmpty());
    EXPECT_TRUE(icon->icon().isNull());

    tray.SetActive(true);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Ardentia"));
    EXPECT_FALSE(icon->icon().isNull());

    // Updated in place while shown.
    tray.SetHint(QString(70, QLatin1Char('h')));
    EXPECT_EQ(icon->toolTip(), QString(63, QLatin1Char('h')));

    // Once deactivated, SetHint stores the new hint but leaves the platform tooltip at the 63 h's.
    // Only the next SetActive(true) brings "later" across.
    tray.SetActive(false);
    EXPECT_FALSE(icon->isVisible());
    tray.SetHint(QStringLiteral("later"));
    EXPECT_EQ(icon->toolTip(), QString(63, QLatin1Char('h')));
    tray.SetActive(true);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("later"));
}

// Trigger is a left single click, Context a right click and DoubleClick a left double click. The
// menu pops only when PopupMode holds the matching flag, and always before the event handler. A
// middle click reaches neither the menu nor an event.
TEST(SysTray, MouseActionsPopTheMenuFirstAndThenCallTheEvent) {
    struct Case {
        TPopupMode mode;
        QSystemTrayIcon::ActivationReason reason;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {pmRightClick, QSystemTrayIcon::Trigger, {"down left"}},
        {pmRightClick, QSystemTrayIcon::Context, {"menu", "down right"}},
        {pmRightClick, QSystemTrayIcon::DoubleClick, {"double left"}},
        {pmLeftClick | pmLeftDblClick, QSystemTrayIcon::Trigger, {"menu", "down left"}},
        {pmLeftClick | pmLeftDblClick, QSystemTrayIcon::DoubleClick, {"menu", "double left"}},
        {pmLeftClick | pmLeftDblClick, QSystemTrayIcon::Context, {"down right"}},
        {pmRightClick, QSystemTrayIcon::MiddleClick, {}},
    };
    // The cursor is placed once for all cases: the tray reports the cursor position to its events,
    // so each event is expected at (300, 200).
    QCursor::setPos(300, 200);
    for (const Case& c : cases) {
        std::vector<std::string> log;
        TSysTray tray(nullptr);
        QMenu menu;
        menu.addAction(QStringLiteral("显示主窗口"));
        tray.SetPopupMenu(&menu);
        tray.PopupMode = c.mode;
        QPoint eventAt;
        MenuCloser closer(log);
        // Builds one handler per event name. Each one first calls closer.Check, so a menu already
        // open is logged before the event, proving the menu comes first. It then records the
        // button and the position the tray passed.
        const auto note = [&log, &eventAt, &tray, &closer](const char* what) {
            return [&log, &eventAt, &tray, &closer, what](TSysTray* sender, TMouseButton button,
                                                          int x, int y) {
                closer.Check();
                EXPECT_EQ(sender, &tray);
                log.push_back(std::string(what) + (button == mbLeft ? " left" : " right"));
                eventAt = QPoint(x, y);
            };
        };
        tray.OnIconMouseDown = note("down");
        tray.OnIconDoubleClick = note("double");
        emit PlatformIcon(tray)->activated(c.reason);
        // Catches a menu that was shown when no handler ran; if a handler already closed it, this
        // finds nothing.
        closer.Check();
        EXPECT_EQ(log, c.expected) << "mode " << c.mode.toInt() << ", reason " << int(c.reason);
        if (!c.expected.empty()) {
            // Only checked when an event ran, since eventAt is otherwise left at its default.
            EXPECT_EQ(eventAt, QPoint(300, 200));
        }
    }
}

// With every popup mode set but no menu and no handlers, each action must pass without any popup
// appearing.
TEST(SysTray, WithoutMenuOrEventsAMouseActionDoesNothing) {
    TSysTray tray(nullptr);
    tray.PopupMode = pmLeftClick | pmRightClick | pmLeftDblClick | pmRightDblClick;
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick})
        emit PlatformIcon(tray)->activated(reason);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(SysTray, PopupAlignPutsTheMenuEdgeOrCentreAtTheCursor) {
    const QPoint cursor(400, 300);
    QCursor::setPos(cursor);
    // paLeft puts the menu's left edge at the cursor, paRight its right edge and paCenter its
    // middle. For a menu 120 wide at cursor x 400, that gives x = 400, 280 and 340 respectively.
    // The top is at the cursor's y in all three.
    for (TPopupAlignment align : {paLeft, paRight, paCenter}) {
        std::vector<std::string> log;
        TSysTray tray(nullptr);
        QMenu menu;
        menu.addAction(QStringLiteral("显示主窗口"));
        menu.addAction(QStringLiteral("退出程序"));
        tray.SetPopupMenu(&menu);
        tray.PopupAlign = align;
        MenuCloser closer(log);
        emit PlatformIcon(tray)->activated(QSystemTrayIcon::Context);
        closer.Check();
        // ASSERT, so the geometry is read only when a popup was actually seen.
        ASSERT_EQ(log, std::vector<std::string>{"menu"});
        const QRect& at = closer.geometry;
        if (align == paLeft)
            EXPECT_EQ(at.x(), cursor.x());
        else if (align == paRight)
            EXPECT_EQ(at.x() + at.width(), cursor.x());
        else
            EXPECT_EQ(at.x() + at.width() / 2, cursor.x());
        EXPECT_EQ(at.y(), cursor.y());
    }
}

// Showing the menu must not show the tray's owner window, which is never shown here.
TEST(SysTray, AHiddenOwnerStaysHiddenWhenTheMenuPopsUp) {
    QWidget owner;
    auto* tray = new TSysTray(&owner);
    QMenu menu;
    menu.addAction(QStringLiteral("显示主窗口"));
    tray->SetPopupMenu(&menu);
    std::vector<std::string> log;
    MenuCloser closer(log);
    emit PlatformIcon(*tray)->activated(QSystemTrayIcon::Context);
    closer.Check();
    EXPECT_EQ(log, std::vector<std::string>{"menu"});
    EXPECT_FALSE(owner.isVisible());
}

// The tray tracks its menu's destruction: after the delete it reports no menu, and a right click
// pops nothing rather than using the freed menu.
TEST(SysTray, AMenuDestroyedElsewhereIsNoLongerUsed) {
    TSysTray tray(nullptr);
    auto* menu = new QMenu;
    tray.SetPopupMenu(menu);
    delete menu;
    EXPECT_EQ(tray.PopupMenu(), nullptr);
    emit PlatformIcon(tray)->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
