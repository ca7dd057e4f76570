#include "shell/SysTray.h"

#include "text/Gbk.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace ardentia {
namespace {

// The longest start of text whose GBK form has at most maxBytes bytes. A character that GBK
// cannot hold counts as its one-byte replacement.
QString CutToGbkBytes(const QString& text, int maxBytes) {
    const std::string gbk = Utf8ToGbk(text.toStdString());
    if (static_cast<int>(gbk.size()) <= maxBytes)
        return text;
    qsizetype characters = 0;
    int bytes = 0;
    for (std::size_t i = 0; i < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        const int width = (lead >= 0x81 && lead <= 0xFE) ? 2 : 1;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += width;
        ++characters;
    }
    const QList<uint> codePoints = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), characters);
}

} // namespace

TSysTray::TSysTray(QObject* AOwner) : QObject(AOwner), m_icon(new QSystemTrayIcon(this)) {
    if (auto* window = qobject_cast<QWidget*>(AOwner); window != nullptr && window->isWindow())
        m_ownerWindow = window;
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                switch (reason) {
                case QSystemTrayIcon::Trigger:
                    HandleIconMessage(kLeftButtonDown);
                    break;
                case QSystemTrayIcon::Context:
                    HandleIconMessage(kRightButtonDown);
                    break;
                case QSystemTrayIcon::DoubleClick:
                    HandleIconMessage(kLeftButtonDoubleClick);
                    break;
                default:
                    // The platform reports no right double click; a middle click means nothing.
                    break;
                }
            });
}

TSysTray::~TSysTray() {
    if (m_active)
        m_icon->hide();
}

void TSysTray::SetActive(bool value) {
    if (value == m_active)
        return;
    m_active = value;
    if (!value) {
        m_icon->hide();
        return;
    }
    FillNotifyData();
    m_icon->show();
}

void TSysTray::SetIcon(const QIcon& value) {
    m_iconImage = value;
    Update();
}

void TSysTray::SetHint(const QString& value) {
    m_hint = CutToGbkBytes(value, kMaxHintBytes);
    Update();
}

QMenu* TSysTray::PopupMenu() const {
    return m_popupMenu;
}

void TSysTray::SetPopupMenu(QMenu* value) {
    m_popupMenu = value;
}

void TSysTray::Update() {
    // While inactive nothing goes to the notification area; the next activation sends it all.
    if (m_active)
        FillNotifyData();
}

void TSysTray::FillNotifyData() {
    m_icon->setIcon(m_iconImage);
    m_icon->setToolTip(m_hint);
}

void TSysTray::HandleIconMessage(int message) {
    struct Row {
        int message;
        TPopupModeFlag mode;
        TMouseEvent TSysTray::*event;
        TMouseButton button;
    };
    static constexpr Row kRows[] = {
        {kLeftButtonDown, pmLeftClick, &TSysTray::OnIconMouseDown, mbLeft},
        {kLeftButtonDoubleClick, pmLeftDblClick, &TSysTray::OnIconDoubleClick, mbLeft},
        {kRightButtonDown, pmRightClick, &TSysTray::OnIconMouseDown, mbRight},
        {kRightButtonDoubleClick, pmRightDblClick, &TSysTray::OnIconDoubleClick, mbRight},
    };
    const QPoint cursor = QCursor::pos();
    for (const Row& row : kRows) {
        if (row.message != message)
            continue;
        const bool popUp = PopupMode.testFlag(row.mode) && m_popupMenu != nullptr;
        // Copied: the handler may replace the event while it runs.
        const TMouseEvent handler = this->*row.event;
        // The owner comes to the front once: activating it again would close the menu, which
        // stays open (it is not modal) while the handler runs.
        if (popUp || handler)
            BringOwnerToFront();
        if (popUp)
            PopUp(cursor);
        if (handler)
            handler(this, row.button, cursor.x(), cursor.y());
        return;
    }
}

void TSysTray::PopUp(const QPoint& cursor) {
    QMenu* menu = m_popupMenu;
    QPoint at = cursor;
    const int width = menu->sizeHint().width();
    if (PopupAlign == paRight)
        at.rx() -= width;
    else if (PopupAlign == paCenter)
        at.rx() -= width / 2;
    // Not modal: the menu is served by whatever event loop runs, so that a batch check letting
    // events through goes on while the menu is open.
    menu->popup(at);
}

void TSysTray::BringOwnerToFront() {
    // A hidden owner stays hidden: only a window on the screen can come to the front.
    if (m_ownerWindow == nullptr || !m_ownerWindow->isVisible())
        return;
    m_ownerWindow->raise();
    m_ownerWindow->activateWindow();
}

} // namespace ardentia
