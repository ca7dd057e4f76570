// The notices offscreen, on a work area the tests choose: start place, slide steps, resting place,
// stay, slide-out and self-destruction, clicks, growth for a long text, kinds and their painting,
// and the module-wide list.
#include "shell/MsgFrm.h"

#include "shell/WorkArea.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

using namespace ardentia;

namespace {

constexpr int kWidth = 242;  // design client width 240 and the window's own frame
constexpr int kHeight = 137; // design client height 135 and the frame
const QString kDone = QStringLiteral("批量检查网站备案情况完成！");

class NoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWorkAreaSource([this] { return m_area; });
    }
    void TearDown() override {
        DestroyAllNotices();
        SetWorkAreaSource({});
    }

    static TMsgForm* Show(const QString& text, std::uint8_t kind = nkInfo) {
        ShowNotice(text, kind);
        return LivingNotices().back();
    }

    // The placement after each tick of the timer, noted after the notice has handled the tick.
    static std::vector<QRect>* Track(TMsgForm* form, QTimer* timer) {
        auto* track = new std::vector<QRect>;
        QObject::connect(timer, &QTimer::timeout, form,
                         [form, track] { track->push_back(form->Placement()); });
        QObject::connect(form, &QObject::destroyed, [track] { delete track; });
        return track;
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        return QTest::qWaitFor(done, ms);
    }

    // Right 1100, Bottom 750 in the platform's terms (just past the last pixel).
    QRect m_area{100, 50, 1000, 700};
};

int StepSize(int stepCount) {
    return stepCount * 3 / 11 + 1;
}

} // namespace

TEST_F(NoticeTest, SlidesInFromTheBottomEdgeAndComesToRestFlushWithIt) {
    TMsgForm* form = Show(kDone);
    const QRect start = form->Placement();
    EXPECT_EQ(start, QRect(1100 - kWidth - 1, 750 - 6, kWidth, kHeight));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->StepCount(), 0);

    std::vector<QRect>* track = Track(form, form->tmFadeIn);
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    const std::vector<QRect> ticks = *track;
    EXPECT_FALSE(form->tmFadeIn->isActive());

    // Every tick counts; each moves by its step size until the edge, and the tick that finds
    // the window in place moves nothing.
    std::vector<int> steps;
    int top = start.y();
    for (const QRect& at : ticks) {
        EXPECT_EQ(at.x(), start.x());
        steps.push_back(top - at.y());
        top = at.y();
    }
    const std::vector<int> first{1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4};
    ASSERT_GT(steps.size(), first.size());
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 12), first);
    int expectedTop = start.y();
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const int step = std::min(StepSize(int(i) + 1), expectedTop - (750 - kHeight));
        EXPECT_EQ(steps[i], step) << "tick " << i + 1;
        expectedTop -= step;
    }
    EXPECT_EQ(steps.back(), 0);
    EXPECT_EQ(form->StepCount(), int(ticks.size()));
    EXPECT_EQ(form->Placement(), QRect(1100 - kWidth - 1, 750 - kHeight, kWidth, kHeight));
    EXPECT_EQ(form->pos(), form->Placement().topLeft());
    EXPECT_EQ(form->tmDelay->interval(), NoticeSeconds * 1000);
}

TEST_F(NoticeTest, StaysInPlaceForNoticeSecondsBeforeSlidingOut) {
    TMsgForm* form = Show(kDone);
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    QElapsedTimer stay;
    stay.start();
    // Counted from here: the stay began a poll earlier, longer on a busy machine.
    const int left = form->tmDelay->remainingTime();
    const QRect resting = form->Placement();
    ASSERT_TRUE(WaitFor([form] { return form->tmFadeOut->isActive(); }, 20000));
    // A coarse timer may fire up to 5 % of its interval early.
    EXPECT_GE(stay.elapsed(), left - NoticeSeconds * 1000 * 5 / 100);
    EXPECT_EQ(form->Placement(), resting);
}

TEST_F(NoticeTest, SlidesOutSlowingDownAndDestroysItselfBelowTheEdge) {
    TMsgForm* form = Show(kDone);
    form->tmDelay->setInterval(10); // the stay is checked above
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    int count = form->StepCount();
    QRect at = form->Placement();
    std::vector<QRect>* track = Track(form, form->tmFadeOut);
    std::vector<QRect> ticks;
    QObject::connect(form->tmFadeOut, &QTimer::timeout, form, [&ticks, track] { ticks = *track; });
    QPointer<TMsgForm> alive(form);
    ASSERT_TRUE(WaitFor([&alive] { return alive.isNull(); }));
    EXPECT_TRUE(LivingNotices().empty());

    ASSERT_FALSE(ticks.empty());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        count = std::max(count - 1, 0);
        at.translate(0, StepSize(count));
        EXPECT_EQ(ticks[i], at) << "tick " << i + 1;
        EXPECT_EQ(ticks[i].y() >= 750, i + 1 == ticks.size()) << "tick " << i + 1;
    }
}

TEST_F(NoticeTest, AClickAnywhereOnItReversesASlideInAtOnce) {
    TMsgForm* probe = Show(kDone);
    // Where a user may click: the message, the caption, the picture, the bare gradient.
    const std::vector<std::function<std::pair<QWidget*, QPoint>(TMsgForm*)>> targets = {
        [](TMsgForm* f) { return std::pair<QWidget*, QPoint>(f->lblMsg, QPoint(5, 5)); },
        [](TMsgForm* f) { return std::pair<QWidget*, QPoint>(f->lblIcon, QPoint(3, 3)); },
        [](TMsgForm* f) { return std::pair<QWidget*, QPoint>(f->imgInfo, QPoint(20, 20)); },
        [](TMsgForm* f) { return std::pair<QWidget*, QPoint>(f, QPoint(200, 10)); },
    };
    delete probe;
    for (const auto& target : targets) {
        TMsgForm* form = Show(kDone);
        std::vector<QRect>* track = Track(form, form->tmFadeIn);
        ASSERT_TRUE(WaitFor([track] { return track->size() >= 9; }));
        ASSERT_TRUE(form->tmFadeIn->isActive());
        const int count = form->StepCount();
        const QRect before = form->Placement();
        const auto [widget, point] = target(form);
        QTest::mouseClick(widget, Qt::LeftButton, {}, point);
        EXPECT_FALSE(form->tmFadeIn->isActive()) << widget->metaObject()->className();
        EXPECT_FALSE(form->tmDelay->isActive());
        ASSERT_TRUE(form->tmFadeOut->isActive());

        // The first slide-out tick moves back down at the speed reached.
        std::vector<QRect>* out = Track(form, form->tmFadeOut);
        ASSERT_TRUE(WaitFor([out] { return !out->empty(); }));
        EXPECT_EQ(out->front(), before.translated(0, StepSize(count - 1)));
        delete form;
    }
}

TEST_F(NoticeTest, AClickWhileStayingStartsTheSlideOut) {
    TMsgForm* form = Show(kDone);
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    QTest::mouseClick(form->lblMsg, Qt::LeftButton);
    EXPECT_FALSE(form->tmDelay->isActive());
    EXPECT_TRUE(form->tmFadeOut->isActive());
    // A second click lets the slide go on.
    QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_TRUE(form->tmFadeOut->isActive());
    QPointer<TMsgForm> alive(form);
    ASSERT_TRUE(WaitFor([&alive] { return alive.isNull(); }));
}

TEST_F(NoticeTest, ALongMessageMakesLabelAndWindowTallerAndStillRestsFlush) {
    TMsgForm* shortOne = Show(kDone);
    EXPECT_EQ(shortOne->lblMsg->height(), 57);
    EXPECT_EQ(shortOne->height(), kHeight);
    delete shortOne; // else the long one would wait for it

    const QString text = QStringLiteral("程序出现异常，请到关闭程序重新打开！").repeated(6);
    TMsgForm* form = Show(text);
    const int growth = form->lblMsg->height() - 57;
    ASSERT_GT(growth, 0);
    EXPECT_EQ(form->height(), kHeight + growth);
    // The whole text fits the label.
    EXPECT_GE(form->lblMsg->height(), form->lblMsg->heightForWidth(form->lblMsg->width()));
    EXPECT_EQ(form->Placement().y(), 750 - 6);
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    EXPECT_EQ(form->Placement().bottom() + 1, 750);
}

TEST_F(NoticeTest, EachKindShowsItsPictureCaptionAndGradient) {
    struct Case {
        std::uint8_t kind;
        QLabel* TMsgForm::*picture;
        QString caption;
        QRgb to;
    };
    const Case cases[] = {
        {0, &TMsgForm::imgError, QStringLiteral("系统错误信息"), qRgb(240, 128, 128)},
        {1, &TMsgForm::imgInfo, QStringLiteral("系统提示信息"), qRgb(128, 224, 240)},
        {2, &TMsgForm::imgWarning, QStringLiteral("系统警告信息"), qRgb(224, 240, 128)},
        {7, &TMsgForm::imgInfo, QStringLiteral("系统提示信息"), qRgb(128, 224, 240)},
        {255, &TMsgForm::imgInfo, QStringLiteral("系统提示信息"), qRgb(128, 224, 240)},
    };
    for (const Case& c : cases) {
        TMsgForm* form = Show(QStringLiteral("提示"), c.kind);
        for (QLabel* picture : {form->imgError, form->imgInfo, form->imgWarning})
            EXPECT_EQ(picture->isVisibleTo(form), picture == form->*c.picture) << int(c.kind);
        EXPECT_FALSE((form->*c.picture)->pixmap().isNull());
        EXPECT_EQ(form->lblIcon->text(), c.caption);
        // What a screen reader names the notice and its picture.
        EXPECT_EQ(form->accessibleName(), c.caption);
        EXPECT_EQ((form->*c.picture)->accessibleName(), c.caption);
        EXPECT_EQ(form->ColorFrom(), qRgb(255, 255, 255));
        EXPECT_EQ(form->ColorTo(), c.to);

        // Column x of the client area: from + (to - from) * x / 240, the same on every row.
        const QImage image = form->grab().toImage();
        const int y = 1 + 130; // client row 130: below the message, beside no picture
        for (int x : {1, 60, 120, 239}) {
            const QRgb pixel = image.pixel(1 + x, y);
            EXPECT_EQ(qRed(pixel), 255 + (qRed(c.to) - 255) * x / 240) << x;
            EXPECT_EQ(qGreen(pixel), 255 + (qGreen(c.to) - 255) * x / 240) << x;
            EXPECT_EQ(qBlue(pixel), 255 + (qBlue(c.to) - 255) * x / 240) << x;
            EXPECT_EQ(image.pixel(1 + x, y - 40), pixel) << x;
        }
        // The grey frame line along the client's top and left; the window's own frame round it.
        EXPECT_EQ(image.pixel(1 + 100, 1), qRgb(0x77, 0x77, 0x77));
        EXPECT_EQ(image.pixel(1, 1 + 100), qRgb(0x77, 0x77, 0x77));
        EXPECT_EQ(image.pixel(1 + 100, 1 + 134), image.pixel(1 + 100, y));
        EXPECT_EQ(image.pixel(1 + 239, 1 + 100), image.pixel(1 + 239, y));
        EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(kWidth - 1, kHeight - 1), qRgb(0, 0, 0));
        delete form;
    }
}

TEST_F(NoticeTest, ANoticeShownWhileAnotherIsOnTheScreenWaitsUntilThatOneHasSlidOut) {
    TMsgForm* first = Show(kDone);
    TMsgForm* second = Show(QStringLiteral("2 个网站的备案情况发生变化"), nkWarning);
    TMsgForm* third = Show(QStringLiteral("程序出现异常，请到关闭程序重新打开！"));
    EXPECT_EQ(LivingNotices(), (std::vector<TMsgForm*>{first, second, third}));
    EXPECT_FALSE(first->Waiting());
    EXPECT_TRUE(first->isVisible());
    for (TMsgForm* waiting : {second, third}) {
        EXPECT_TRUE(waiting->Waiting());
        EXPECT_FALSE(waiting->isVisible());
        EXPECT_FALSE(waiting->tmFadeIn->isActive());
    }

    // The first stays its whole time; the second comes only when it has gone, and the third
    // after the second.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitFor([&] { return first->tmDelay->isActive(); }));
    const qint64 arrived = clock.elapsed();
    QPointer<TMsgForm> firstGone(first);
    ASSERT_TRUE(WaitFor([&] { return firstGone.isNull(); }, 10000));
    EXPECT_GE(clock.elapsed() - arrived, NoticeSeconds * 1000);
    EXPECT_FALSE(second->Waiting());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(third->Waiting());
    ASSERT_TRUE(WaitFor([&] { return second->tmDelay->isActive(); }));
    EXPECT_EQ(second->Placement(), QRect(1100 - kWidth - 1, 750 - kHeight, kWidth, kHeight));

    // A click sends the second away early; the third follows it, and ends by itself.
    QPointer<TMsgForm> secondGone(second);
    QTest::mouseClick(second->lblMsg, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return secondGone.isNull(); }));
    EXPECT_EQ(LivingNotices(), std::vector<TMsgForm*>{third});
    EXPECT_FALSE(third->Waiting());
    ASSERT_TRUE(WaitFor([&] { return third->tmDelay->isActive(); }));
}

TEST_F(NoticeTest, ANoticeDestroyedEarlyLetsTheWaitingOneOn) {
    TMsgForm* first = Show(kDone);
    TMsgForm* second = Show(QStringLiteral("2 个网站的备案情况发生变化"), nkWarning);
    ASSERT_TRUE(second->Waiting());
    delete first;
    EXPECT_FALSE(second->Waiting());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(second->tmFadeIn->isActive());
}

TEST_F(NoticeTest, AtTheEndEveryLivingNoticeIsDestroyedNewestFirst) {
    std::vector<int> destroyed;
    for (int i = 0; i < 3; ++i) {
        TMsgForm* form = Show(QString::number(i));
        QObject::connect(form, &QObject::destroyed, [&destroyed, i] { destroyed.push_back(i); });
    }
    DestroyAllNotices();
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(LivingNotices().empty());
    DestroyAllNotices(); // nothing left: nothing happens
}

TEST_F(NoticeTest, AWorkAreaChangedDuringTheSlideMovesTheTarget) {
    TMsgForm* form = Show(kDone);
    std::vector<QRect>* track = Track(form, form->tmFadeIn);
    ASSERT_TRUE(WaitFor([track] { return track->size() >= 3; }));
    m_area = QRect(100, 50, 1000, 650); // a panel appeared: Bottom 700
    ASSERT_TRUE(WaitFor([form] { return form->tmDelay->isActive(); }));
    EXPECT_EQ(form->Placement().y(), 700 - kHeight);
}
