#pragma once
// TMsgForm: the toast notice. It slides in at an edge of the work area, shows a picture, a caption
// and a message over a colour gradient, stays a few seconds and slides out again; a click makes
// it slide out at once. It never takes the focus, is driven by its own timers and destroys itself
// when it has slid out. Every living notice is in one module-wide list. Notices come one at a time:
// a notice shown while another is on the screen waits, off the screen, until that one has slid
// out, so each is seen for its whole time.

#include <QImage>
#include <QRgb>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class QLabel;
class QTimer;

namespace ardentia {

enum TNoticeKind : std::uint8_t { nkError = 0, nkInfo = 1, nkWarning = 2 };
enum TNoticePos : std::uint8_t { npLeft = 0, npRight = 1, npTop = 2, npBottom = 3 };

// Given to every new notice.
inline constexpr std::uint8_t NoticePosMode = npBottom;
// How long a notice stays in place.
inline constexpr int NoticeSeconds = 3;

class TMsgForm : public QWidget {
    Q_OBJECT
public:
    ~TMsgForm() override;

    QLabel* lblMsg;
    QLabel* imgWarning;
    QLabel* lblIcon;
    QLabel* imgError;
    QLabel* imgInfo;
    QTimer* tmFadeIn;
    QTimer* tmFadeOut;
    QTimer* tmDelay;

    // Where the window stands (kept here: a window system may report a move late).
    QRect Placement() const { return QRect(m_left, m_top, width(), height()); }
    std::uint8_t Kind() const { return FKind; }
    std::uint8_t PosMode() const { return FPosMode; }
    int StepCount() const { return FStepCount; }
    int StepSize() const { return FStepSize; }
    QRgb ColorFrom() const { return FColorFrom; }
    QRgb ColorTo() const { return FColorTo; }
    const QString& Text() const { return FText; }
    // Made while another notice was on the screen, and not shown yet.
    bool Waiting() const { return m_waiting; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend void ShowNotice(const QString& text, std::uint8_t kind);

    TMsgForm();
    void FormCreate();
    void FormShow();
    void FormClick();
    void tmFadeInTimer();
    void tmDelayTimer();
    void tmFadeOutTimer();
    void SetText(const QString& text);
    void SetKind(std::uint8_t kind);
    void SetPosMode(std::uint8_t mode);
    void CreateTimers();
    int MeasureText() const;
    void PaintBackground();
    void MoveTo(int left, int top);
    // Puts the notice on the screen at its start place and starts its slide.
    void Present();
    // This notice is leaving the screen: the oldest waiting one comes on.
    void HandOn();
    int ClientWidth() const;
    int ClientHeight() const;

    QString FText;
    QImage FBitmap;
    std::uint8_t FKind = nkInfo;
    QRgb FColorFrom = 0;
    QRgb FColorTo = 0;
    std::uint8_t FPosMode = npBottom;
    int FStepCount = 0;
    int FStepSize = 0;
    bool FPainting = false;
    bool m_pressed = false;
    bool m_waiting = false;
    bool m_handedOn = false;
    int m_left = 0;
    int m_top = 0;
};

// Shows a notice with the text and returns at once. Kind 0 error, 2 warning, any other value
// information. While another notice is on the screen the new one waits for it (see Waiting).
void ShowNotice(const QString& text, std::uint8_t kind);

// The notices alive now, oldest first.
std::vector<TMsgForm*> LivingNotices();

// Destroys every notice still alive, the most recent first. Run once at the program's end.
void DestroyAllNotices();

} // namespace ardentia
