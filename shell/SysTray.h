#pragma once
// TSysTray: one icon with a hint in the desktop's notification area. It pops a menu up on chosen
// mouse actions on the icon and reports presses and double clicks to its owner.

#include <QFlags>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace ardentia {

enum TMouseButton { mbLeft, mbRight };

// Which mouse actions on the icon pop the menu up: a set of these.
enum TPopupModeFlag {
    pmLeftClick = 1,
    pmRightClick = 2,
    pmLeftDblClick = 4,
    pmRightDblClick = 8,
};
Q_DECLARE_FLAGS(TPopupMode, TPopupModeFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPopupMode)

// Which point of the menu lies at the cursor: its left edge, its right edge or its centre.
enum TPopupAlignment { paLeft, paRight, paCenter };

class TSysTray;
// Sender, the button, and the cursor's position on the screen when the action was handled.
using TMouseEvent = std::function<void(TSysTray* Sender, TMouseButton Button, int X, int Y)>;

class TSysTray : public QObject {
    Q_OBJECT
public:
    // The hint keeps at most this many bytes of its GBK form.
    static constexpr int kMaxHintBytes = 63;

    // The owner's window (when the owner is a window) is the one brought to the front before
    // the menu pops up and before an event is called. The icon is not added yet.
    explicit TSysTray(QObject* AOwner);
    ~TSysTray() override;

    bool Active() const { return m_active; }
    void SetActive(bool value);

    // Only meaningful inside a form designer; a running program keeps the value and ignores it.
    bool ShowDesigning() const { return m_showDesigning; }
    void SetShowDesigning(bool value) { m_showDesigning = value; }

    const QIcon& Icon() const { return m_iconImage; }
    void SetIcon(const QIcon& value);

    const QString& Hint() const { return m_hint; }
    // Keeps the first 63 bytes of the GBK form (a double-byte character cut in half is dropped).
    void SetHint(const QString& value);

    QMenu* PopupMenu() const;
    void SetPopupMenu(QMenu* value);

    TPopupMode PopupMode = pmRightClick;
    TPopupAlignment PopupAlign = paRight;
    TMouseEvent OnIconDoubleClick;
    TMouseEvent OnIconMouseDown;

private:
    // The mouse actions the notification area reports, numbered as the platform's mouse messages.
    enum IconMessage {
        kLeftButtonDown = 513,
        kLeftButtonDoubleClick = 515,
        kRightButtonDown = 516,
        kRightButtonDoubleClick = 518,
    };

    void Update();
    void FillNotifyData();
    void HandleIconMessage(int message);
    void PopUp(const QPoint& cursor);
    void BringOwnerToFront();

    bool m_active = false;
    bool m_showDesigning = false;
    QIcon m_iconImage;
    QString m_hint = QStringLiteral("SysTray Component.");
    QPointer<QMenu> m_popupMenu;
    QPointer<QWidget> m_ownerWindow;
    QSystemTrayIcon* m_icon; // the platform's icon, owned as a child
};

} // namespace ardentia
