// The window's alert after a run: sent once the run's results are stored, its failure told as a
// warning notice.
#include "BatchFixture.h"
#include "app/RunNotifier.h"
#include "tests/notify/LoopbackHttp.h"

#include <QLabel>
#include <QToolButton>
#include <nlohmann/json.hpp>
#include <cstdlib>

namespace ardentia::test {
namespace {

using namespace std::chrono_literals;

class RunNotifyGuiTest : public BatchCheckTest {
protected:
    void SetUp() override {
        BatchCheckTest::SetUp();
        ::setenv("NO_PROXY", "*", 1);
        ::setenv("no_proxy", "*", 1);
    }
    AppSettings settings() override {
        AppSettings s = BatchCheckTest::settings();
        s.settingsFile = dir / "Ardentia.ini";
        return s;
    }
    // A run from the toolbar; then waits until its alert is done.
    std::vector<ChannelResult> runAndWaitForAlert() {
        std::optional<std::vector<ChannelResult>> results;
        window->runNotifier()->done = [&](const std::vector<ChannelResult>& r) { results = r; };
        click(window->ToolButton6);
        EXPECT_FALSE(window->BatchRunning());
        for (int waited = 0; !results && waited < 15000; waited += 10)
            QTest::qWait(10);
        EXPECT_TRUE(results.has_value()) << "the alert did not end";
        window->runNotifier()->done = nullptr;
        return results.value_or(std::vector<ChannelResult>{});
    }
};

TEST_F(RunNotifyGuiTest, ARunWithAChangeSendsItAndAFailedChannelIsAWarning) {
    bool refuse = false;
    LoopbackHttp webhook([&refuse](const HttpRequest&, std::size_t) {
        return refuse ? HttpReply{400, "{}"} : HttpReply{};
    });
    WriteBytes(dir / "Ardentia.ini", "[General]\nnotify_webhook=" + webhook.url("/hook") + "\n");
    openWindow();
    seedThreeSites();

    // The first results change nothing: nothing is sent.
    click(window->ToolButton6);
    EXPECT_FALSE(window->BatchRunning());
    EXPECT_FALSE(window->runNotifier()->busy());
    QTest::qWait(100);
    EXPECT_TRUE(webhook.requests().empty());

    standin.setAnswer("filed-site.com", standin::NotFiledAnswer());
    const auto results = runAndWaitForAlert();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].reasonEn;
    const auto requests = webhook.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("run").at("ending"), "completed");
    EXPECT_EQ(body.at("run").at("counts").at("changed"), 1);
    ASSERT_EQ(body.at("changes").size(), 1u);
    const auto& change = body.at("changes")[0];
    // The name as the list holds it after the run (the filed result of the first run named it).
    EXPECT_EQ(change.at("sitename"), "甲网站");
    EXPECT_EQ(change.at("sitedesc"), "HTTP://WWW.FILED-SITE.COM/");
    EXPECT_EQ(change.at("domain"), "filed-site.com");
    EXPECT_EQ(change.at("before").at("licence_no"), "京ICP备00000001号");
    EXPECT_EQ(change.at("after"),
              nlohmann::json::parse(R"({"is_register":"未备案","licence_no":null,"sponsor":null})"));

    // A channel that refuses: the run is as before, the failure a warning notice.
    refuse = true;
    standin.setAnswer("filed-site.com",
                      standin::FiledAnswer({"甲公司", "京ICP备00000001号", "甲网站",
                                            "www.filed-site.com", "已备案"}));
    DestroyAllNotices();
    const auto refused = runAndWaitForAlert();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].ok);
    EXPECT_EQ(webhook.requests().size(), 2u);
    bool warned = false;
    for (TMsgForm* notice : LivingNotices())
        warned = warned || (notice->lblMsg->text().startsWith(QStringLiteral("通知发送失败：")) &&
                            notice->Kind() == nkWarning);
    EXPECT_TRUE(warned);
}

} // namespace
} // namespace ardentia::test
