// korvane-cli check followed by its alert, against the registry stand-in and a webhook receiver on
// loopback.
#include "tests/cli/CliFixture.h"
#include "tests/notify/LoopbackHttp.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

using namespace ardentia;
using namespace ardentia::test;

namespace {

class CliCheckNotify : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        env["NO_PROXY"] = "*";
        env["no_proxy"] = "*";
        ASSERT_EQ(cli({"init", db.string()}).status, 0);
        WriteFile(dir / "ip.dat",
                  tools::BuildDataFile({
                      {0x01000000u, 0xFFFFFFFFu, Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
                  }));
        standin.setAnswer("example.com", filed("京ICP备1号"));
        standin.setAnswer("example.net", standin::NotFiledAnswer());
        ASSERT_EQ(cliDb({"add", "示例网站", "https://example.com/"}).status, 0);
        ASSERT_EQ(cliDb({"add", "另一个", "example.net"}).status, 0);
    }
    static standin::Behaviour filed(const std::string& licence) {
        return standin::FiledAnswer({"示例主办", licence, "示例", "www.example.com", "已备案"});
    }
    void set(const std::string& key, const std::string& value) {
        const Ran ran = cli({"config", key, value});
        ASSERT_EQ(ran.status, 0) << ran.err;
    }
    Ran check(std::vector<std::string> args, const std::string& ipdb = "ip.dat",
              const std::string& stdoutFile = {}) {
        args.insert(args.begin(), {"--db", db.string(), "--ipdb", ipdb, "--registry",
                                   standin.host(), "check"});
        return cli(args, stdoutFile);
    }

    standin::RegistryStandin standin;
};

TEST_F(CliCheckNotify, AChangeSendsOneMessageWithItAndNoChangeSendsNone) {
    LoopbackHttp webhook;
    set("notify_webhook", webhook.url("/hook"));

    // The first results change nothing: under notify_on = changes nothing is sent.
    const Ran first = check({});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(webhook.requests().empty());

    standin.setAnswer("example.com", filed("京ICP备9号"));
    const Ran second = check({"--fail-on-change"});
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_EQ(second.err, "");
    const auto requests = webhook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/hook");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("program"), "Ardentia");
    const auto& run = body.at("run");
    EXPECT_EQ(run.at("ending"), "completed");
    EXPECT_EQ(run.at("started_at").get<std::string>().size(), 19u);
    EXPECT_LE(run.at("started_at"), run.at("ended_at"));
    EXPECT_EQ(run.at("counts"), nlohmann::json::parse(R"({"checked":2,"filed":1,"not_filed":1,
        "failed":0,"not_stored":0,"no_domain":0,"changed":1})"));
    // The name as the list holds it after the run: a filed result writes the registry's.
    EXPECT_EQ(body.at("changes"), nlohmann::json::parse(R"([{"id":1,"sitename":"示例",
        "sitedesc":"https://example.com/","domain":"example.com",
        "before":{"is_register":"已备案","licence_no":"京ICP备1号","sponsor":"示例主办"},
        "after":{"is_register":"已备案","licence_no":"京ICP备9号","sponsor":"示例主办"}}])"));
    EXPECT_FALSE(body.contains("problem"));

    // The same answers again: nothing changed, nothing sent.
    EXPECT_EQ(check({}).status, 0);
    EXPECT_EQ(webhook.requests().size(), 1u);
}

TEST_F(CliCheckNotify, AReceiverThatNeverAnswersLeavesTheRunAsItWas) {
    // While the receiver holds the message, the run's summary is already out and its results
    // stored.
    std::string outWhileSending;
    const auto outFile = dir / "check.out";
    LoopbackHttp silent([&](const HttpRequest&, std::size_t) {
        outWhileSending = ReadFileText(outFile);
        HttpReply reply;
        reply.silent = true;
        return reply;
    });
    set("notify_webhook", silent.url("/hook"));
    ASSERT_EQ(check({}).status, 0);
    standin.setAnswer("example.com", standin::NotFiledAnswer());

    const Ran run = check({"--json", "--fail-on-change"}, "ip.dat", outFile.string());
    EXPECT_EQ(run.status, 3);
    ASSERT_EQ(silent.requests().size(), 1u);
    const auto lines = Lines(ReadFileText(outFile));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(outWhileSending, ReadFileText(outFile));
    EXPECT_EQ(nlohmann::json::parse(lines[2]).at("summary").at("changed"), 1);
    // One line on standard error names the channel and the time-out.
    const auto errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_TRUE(errors[0].starts_with("korvane-cli: notify: webhook: ")) << errors[0];
    EXPECT_NE(errors[0].find("time-out"), std::string::npos) << errors[0];
    EXPECT_EQ(sites()[0]["is_register"], "未备案");
}

TEST_F(CliCheckNotify, ARunThatCannotStartIsAProblemToTell) {
    LoopbackHttp webhook;
    set("notify_webhook", webhook.url("/hook"));
    // Under changes a run that could not start sends nothing.
    const Ran quiet = check({}, "none.dat");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_TRUE(webhook.requests().empty());

    set("notify_on", "problems");
    const Ran run = check({}, "none.dat");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err; // the error alone: the alert went out
    EXPECT_EQ(standin.requestCount(), 0u);
    const auto requests = webhook.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("run").at("ending"), "failed");
    EXPECT_EQ(body.at("run").at("counts").at("checked"), 0);
    EXPECT_TRUE(body.at("changes").empty());
    const std::string problem = body.at("problem");
    EXPECT_NE(problem.find("none.dat"), std::string::npos) << problem;

    // A run that went well sends nothing under problems; under always it does.
    EXPECT_EQ(check({}).status, 0);
    EXPECT_EQ(webhook.requests().size(), 1u);
    set("notify_on", "always");
    EXPECT_EQ(check({}).status, 0);
    ASSERT_EQ(webhook.requests().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(webhook.requests()[1].body).at("run").at("ending"),
              "completed");
}

} // namespace

namespace {

// A check in which every query failed is a failed run: exit status 5, and a problem to tell.
TEST_F(CliCheckNotify, ARunWithoutOneAnswerExitsWithFiveAndIsAProblem) {
    LoopbackHttp webhook;
    set("notify_webhook", webhook.url("/hook"));
    set("notify_on", "problems");
    standin::Behaviour broken;
    broken.status = 503;
    standin.setAnswer("example.com", broken);
    standin.setAnswer("example.net", broken);
    const Ran run = check({});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.err.find("korvane-cli: 2 queries failed: the registry answered with status 503"),
              std::string::npos)
        << run.err;
    ASSERT_EQ(webhook.requests().size(), 1u);
    const auto body = nlohmann::json::parse(webhook.requests()[0].body);
    EXPECT_EQ(body.at("run").at("counts").at("failed"), 2);
    const std::string problem = body.at("problem");
    EXPECT_NE(problem.find("status 503"), std::string::npos) << problem;

    // One answer is enough for the run to have worked: as before, 0 and nothing to tell.
    standin.setAnswer("example.net", standin::NotFiledAnswer());
    const Ran partly = check({});
    EXPECT_EQ(partly.status, 0) << partly.err;
    EXPECT_EQ(webhook.requests().size(), 1u);
}

} // namespace
