// Opening a page through the desktop's opener: the window does not wait for it, and an opener
// that cannot start or that finds no program for the page (xdg-open's non-zero exit) is reported.
#include "shell/MessageBox.h"
#include "shell/PageOpener.h"
#include "tests/shell/StandInOpener.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace ardentia;

namespace {

const QUrl kPage(QStringLiteral("https://ardentia.example/关于"));

// The boxes shown once the opener has had time to end.
std::vector<MessageBox::Shown> BoxesAfterTheOpener(std::size_t expected) {
    std::vector<MessageBox::Shown> shown;
    (void)QTest::qWaitFor([&] {
        for (auto& box : MessageBox::TakeShown())
            shown.push_back(std::move(box));
        return shown.size() >= expected;
    }, 5000);
    // Anything late would show here.
    QTest::qWait(100);
    for (auto& box : MessageBox::TakeShown())
        shown.push_back(std::move(box));
    return shown;
}

class PageOpenerTest : public ::testing::Test {
protected:
    void SetUp() override { MessageBox::StartRecording(); }
    void TearDown() override { MessageBox::StopRecording(); }
};

} // namespace

TEST_F(PageOpenerTest, AnOpenerThatFindsNoProgramIsReportedWithoutTheWindowWaiting) {
    // As xdg-open does with no browser: a moment's work, then "no method available", status 3.
    const test::StandInOpener opener(3, 0.5);
    EXPECT_TRUE(OpenPage(nullptr, kPage));
    // OpenPage has returned while the opener still runs: nothing is said yet.
    EXPECT_TRUE(MessageBox::TakeShown().empty());
    EXPECT_EQ(opener.opened(1), std::vector<QUrl>{kPage});

    const auto shown = BoxesAfterTheOpener(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法打开网页：https://ardentia.example/关于"));
}

TEST_F(PageOpenerTest, AnOpenerThatTakesThePageSaysNothing) {
    const test::StandInOpener opener(0);
    EXPECT_TRUE(OpenPage(nullptr, kPage));
    EXPECT_EQ(opener.opened(1), std::vector<QUrl>{kPage});
    EXPECT_TRUE(BoxesAfterTheOpener(0).empty());
}

TEST_F(PageOpenerTest, AnOpenerThatCannotStartIsReported) {
    SetDesktopOpener(QStringLiteral("/nonexistent/xdg-open"));
    OpenPage(nullptr, kPage);
    const auto shown = BoxesAfterTheOpener(1);
    SetDesktopOpener({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法打开网页：https://ardentia.example/关于"));
}

TEST_F(PageOpenerTest, AMissingLocalPageIsNamedAndNotHandedOn) {
    const test::StandInOpener opener(0);
    const test::TempDir dir("ardentia-page");
    const QUrl missing = QUrl::fromLocalFile(QString::fromStdString((dir / "about.html").string()));
    EXPECT_FALSE(OpenPage(nullptr, missing));
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("关于页面文件不存在：") + missing.toLocalFile());
    EXPECT_TRUE(opener.opened(0).empty());
}
