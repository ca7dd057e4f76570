#include "shell/MsgFrm.h"

#include "shell/SongFont.h"
#include "shell/WorkArea.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace ardentia {
namespace {

// The window draws a one-pixel frame of its own around the client area.
constexpr int kBorder = 1;
constexpr int kClientWidth = 240;
constexpr int kClientHeight = 135;
constexpr int kSlideMs = 15;
constexpr int kFirstDelayMs = 5000;

// The kinds' gradient ends, as the platform's colour values (0x00BBGGRR).
constexpr unsigned kErrorColor = 0x8080F0;
constexpr unsigned kWarningColor = 0x80F0E0;
constexpr unsigned kInfoColor = 0xF0E080;
constexpr QRgb kFrameColor = 0xFF777777;
constexpr QRgb kWindowFrameColor = 0xFF000000;

QRgb RgbFromColorValue(unsigned value) {
    return qRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// The work area with the platform's edges: Right and Bottom lie just past the last pixel.
struct WorkRect {
    int Left, Top, Right, Bottom;
};

WorkRect ReadWA() {
    const QRect area = ReadWorkArea();
    return {area.x(), area.y(), area.x() + area.width(), area.y() + area.height()};
}

struct NoticeRegistry {
    std::mutex lock;
    std::vector<TMsgForm*> items;
};

NoticeRegistry& NoticeList() {
    static NoticeRegistry list;
    return list;
}

QLabel* MakePicture(QWidget* parent, const QString& file, const QRect& place) {
    auto* picture = new QLabel(parent);
    picture->setGeometry(place.translated(kBorder, kBorder));
    QPixmap pixmap(place.size());
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(file);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    picture->setPixmap(pixmap);
    picture->hide();
    return picture;
}

} // namespace

TMsgForm::TMsgForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    // A notice closing is never a reason for the program to end.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Msg"));
    setFont(SongFont(12));
    resize(kClientWidth + 2 * kBorder, kClientHeight + 2 * kBorder);

    lblMsg = new QLabel(this);
    lblMsg->setGeometry(24 + kBorder, 64 + kBorder, 187, 57);
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMsg->setWordWrap(true);
    QPalette blue = lblMsg->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lblMsg->setPalette(blue);

    imgWarning = MakePicture(this, QStringLiteral(":/shell/notice-warning.svg"), {3, 3, 51, 48});

    lblIcon = new QLabel(this);
    lblIcon->move(70 + kBorder, 26 + kBorder);
    lblIcon->setTextFormat(Qt::PlainText);
    QPalette black = lblIcon->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    lblIcon->setPalette(black);

    imgError = MakePicture(this, QStringLiteral(":/shell/notice-error.svg"), {3, 3, 50, 48});
    imgInfo = MakePicture(this, QStringLiteral(":/shell/notice-info.svg"), {6, 4, 47, 48});

    FormCreate();
}

TMsgForm::~TMsgForm() {
    // Destroyed without having slid out (by its owner, not at the program's end, when nothing
    // waits any more): the next notice must not wait for it.
    HandOn();
    NoticeRegistry& list = NoticeList();
    const std::lock_guard guard(list.lock);
    list.items.erase(std::remove(list.items.begin(), list.items.end(), this), list.items.end());
}

void TMsgForm::FormCreate() {
    MoveTo(-300, ReadScreenHeight() + 300);
    {
        NoticeRegistry& list = NoticeList();
        const std::lock_guard guard(list.lock);
        list.items.push_back(this);
    }
    CreateTimers();
}

void TMsgForm::CreateTimers() {
    const auto make = [this](int interval, void (TMsgForm::*handler)()) {
        auto* timer = new QTimer(this);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, this, handler);
        return timer;
    };
    tmFadeIn = make(kSlideMs, &TMsgForm::tmFadeInTimer);
    tmFadeOut = make(kSlideMs, &TMsgForm::tmFadeOutTimer);
    tmDelay = make(kFirstDelayMs, &TMsgForm::tmDelayTimer);
}

void TMsgForm::SetText(const QString& text) {
    FText = text;
    lblMsg->setText(text);
}

void TMsgForm::SetKind(std::uint8_t kind) {
    FKind = kind;
    QLabel* picture = imgInfo;
    QString caption = QStringLiteral("系统提示信息");
    unsigned colorTo = kInfoColor;
    if (kind == nkError) {
        picture = imgError;
        caption = QStringLiteral("系统错误信息");
        colorTo = kErrorColor;
    } else if (kind == nkWarning) {
        picture = imgWarning;
        caption = QStringLiteral("系统警告信息");
        colorTo = kWarningColor;
    }
    picture->show();
    // A screen reader names the notice and its picture by the kind's caption, not "Msg".
    picture->setAccessibleName(caption);
    setAccessibleName(caption);
    lblIcon->setText(caption);
    lblIcon->adjustSize();
    FColorFrom = qRgb(255, 255, 255);
    FColorTo = RgbFromColorValue(colorTo);
}

void TMsgForm::SetPosMode(std::uint8_t mode) {
    FPosMode = mode;
}

int TMsgForm::MeasureText() const {
    int flags = Qt::TextWordWrap;
    if (layoutDirection() == Qt::RightToLeft)
        flags |= Qt::TextForceRightToLeft;
    const QFontMetrics metrics(lblMsg->font());
    return metrics.boundingRect(QRect(0, 0, lblMsg->width(), 0), flags, FText).height();
}

void TMsgForm::FormShow() {
    const WorkRect wa = ReadWA();
    const int w = width();
    const int h = height();
    switch (FPosMode) {
    case npLeft:
        MoveTo(wa.Left + 1 - w, (wa.Bottom - h) / 2);
        break;
    case npRight:
        MoveTo(wa.Right - 1, (wa.Bottom - h) / 2);
        break;
    case npTop:
        MoveTo(wa.Right - w, wa.Top + 1 - h);
        break;
    default:
        MoveTo(wa.Right - w - 1, wa.Bottom - 6);
        break;
    }
    tmDelay->setInterval(NoticeSeconds * 1000);
    PaintBackground();
}

void TMsgForm::tmFadeInTimer() {
    ++FStepCount;
    FStepSize = FStepCount * 3 / 11 + 1;
    const WorkRect wa = ReadWA();
    const int w = width();
    const int h = height();
    const int s = FStepSize;
    bool arrived;
    switch (FPosMode) {
    case npLeft:
        arrived = m_left >= wa.Left;
        if (!arrived)
            MoveTo(std::min(m_left + s, wa.Left), m_top);
        break;
    case npRight:
        arrived = m_left <= wa.Right - w;
        if (!arrived)
            MoveTo(std::max(m_left - s, wa.Right - w), m_top);
        break;
    case npTop:
        arrived = m_top >= wa.Top;
        if (!arrived)
            MoveTo(m_left, std::min(m_top + s, wa.Top));
        break;
    default:
        arrived = m_top + h <= wa.Bottom;
        if (!arrived)
            MoveTo(m_left, std::max(m_top - s, wa.Bottom - h));
        break;
    }
    if (arrived) {
        tmFadeIn->stop();
        tmDelay->start();
    }
}

void TMsgForm::tmDelayTimer() {
    FormClick();
}

void TMsgForm::FormClick() {
    tmFadeIn->stop();
    tmDelay->stop();
    // A click while sliding out lets the slide go on at its pace.
    if (!tmFadeOut->isActive())
        tmFadeOut->start();
}

void TMsgForm::tmFadeOutTimer() {
    if (FStepCount > 0)
        --FStepCount;
    FStepSize = FStepCount * 3 / 11 + 1;
    const int s = FStepSize;
    bool gone;
    switch (FPosMode) {
    case npLeft:
        MoveTo(m_left - s, m_top);
        gone = m_left <= ReadWA().Left + 2 - width();
        break;
    case npRight:
        MoveTo(m_left + s, m_top);
        gone = m_left >= ReadWA().Right - 2;
        break;
    case npTop:
        MoveTo(m_left, m_top - s);
        gone = m_top <= ReadWA().Top + 1 - height();
        break;
    default:
        MoveTo(m_left, m_top + s);
        gone = m_top >= ReadWA().Bottom;
        break;
    }
    if (gone) {
        tmFadeOut->stop();
        close();
    }
}

void TMsgForm::closeEvent(QCloseEvent* event) {
    tmFadeIn->stop();
    tmFadeOut->stop();
    tmDelay->stop();
    event->accept();
    HandOn();
    // Destroyed once the current event has been handled: a timer tick may be what closed it.
    deleteLater();
}

void TMsgForm::PaintBackground() {
    if (FPainting)
        return;
    FPainting = true;
    const int cw = ClientWidth();
    const int ch = ClientHeight();
    if (cw > 0 && ch > 0) {
        FBitmap = QImage(cw, ch, QImage::Format_RGB888);
        const int r1 = qRed(FColorFrom), g1 = qGreen(FColorFrom), b1 = qBlue(FColorFrom);
        const int r2 = qRed(FColorTo), g2 = qGreen(FColorTo), b2 = qBlue(FColorTo);
        uchar* first = FBitmap.scanLine(0);
        for (int x = 0; x < cw; ++x) {
            first[3 * x] = static_cast<uchar>(r1 + (r2 - r1) * x / cw);
            first[3 * x + 1] = static_cast<uchar>(g1 + (g2 - g1) * x / cw);
            first[3 * x + 2] = static_cast<uchar>(b1 + (b2 - b1) * x / cw);
        }
        // One row computed, the others copied: every row of the gradient is the same.
        for (int y = 1; y < ch; ++y)
            std::memcpy(FBitmap.scanLine(y), first,
                        static_cast<std::size_t>(FBitmap.bytesPerLine()));
        // The frame is drawn round the whole window; on the client-sized bitmap only its top and
        // left lines fall.
        QPainter painter(&FBitmap);
        painter.setPen(QColor::fromRgb(kFrameColor));
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
    FPainting = false;
    update();
}

void TMsgForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(kBorder, kBorder, FBitmap);
    painter.setPen(QColor::fromRgb(kWindowFrameColor));
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void TMsgForm::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
}

void TMsgForm::mouseReleaseEvent(QMouseEvent* event) {
    // The labels and pictures pass their clicks on to the window.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        FormClick();
}

void TMsgForm::MoveTo(int left, int top) {
    m_left = left;
    m_top = top;
    move(left, top);
}

int TMsgForm::ClientWidth() const {
    return width() - 2 * kBorder;
}
int TMsgForm::ClientHeight() const {
    return height() - 2 * kBorder;
}

void TMsgForm::Present() {
    m_waiting = false;
    // Shown without taking the focus and raised above the ordinary windows.
    show();
    raise();
    FormShow();
    // The first tick comes from the event loop, so after the window has been placed.
    tmFadeIn->start();
}

void TMsgForm::HandOn() {
    if (m_waiting || m_handedOn)
        return;
    m_handedOn = true;
    TMsgForm* next = nullptr;
    {
        NoticeRegistry& list = NoticeList();
        const std::lock_guard guard(list.lock);
        const auto waiting = std::find_if(list.items.begin(), list.items.end(),
                                          [](const TMsgForm* form) { return form->m_waiting; });
        if (waiting != list.items.end())
            next = *waiting;
    }
    if (next != nullptr)
        next->Present();
}

void ShowNotice(const QString& text, std::uint8_t kind) {
    auto* form = new TMsgForm();
    form->SetText(text);
    form->SetKind(kind);
    form->SetPosMode(NoticePosMode);
    const int needed = form->MeasureText();
    if (needed > form->lblMsg->height()) {
        const int growth = needed - form->lblMsg->height();
        form->lblMsg->resize(form->lblMsg->width(), needed);
        form->resize(form->width(), form->height() + growth);
    }
    // One at a time: while an earlier notice is on the screen (not yet slid out), this one
    // waits off the screen and comes on when that one has gone.
    bool onScreen = false;
    {
        NoticeRegistry& list = NoticeList();
        const std::lock_guard guard(list.lock);
        onScreen = std::any_of(list.items.begin(), list.items.end(), [form](const TMsgForm* other) {
            return other != form && !other->m_waiting && !other->m_handedOn;
        });
    }
    if (onScreen) {
        form->m_waiting = true;
        return;
    }
    form->Present();
}

std::vector<TMsgForm*> LivingNotices() {
    NoticeRegistry& list = NoticeList();
    const std::lock_guard guard(list.lock);
    return list.items;
}

void DestroyAllNotices() {
    NoticeRegistry& list = NoticeList();
    for (;;) {
        TMsgForm* last;
        {
            const std::lock_guard guard(list.lock);
            if (list.items.empty())
                return;
            last = list.items.back();
        }
        delete last; // removes itself from the list
    }
}

} // namespace ardentia
