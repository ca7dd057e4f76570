// korvane-cli check against the registry stand-in, names resolved from the tests' hosts file.
#include "store/Sqlite.h"
#include "tests/cli/CliFixture.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <functional>
#include <map>
#include <numeric>
#include <poll.h>
#include <set>

using namespace ardentia;
using namespace ardentia::test;

namespace {

class CliCheck : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(cli({"init", db.string()}).status, 0);
        WriteFile(dir / "ip.dat",
                  tools::BuildDataFile({
                      {0x01000000u, 0x0A00FFFFu, Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
                      {0x0A010000u, 0xFFFFFFFFu, Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
                  }));
        standin.setAnswer("example.com", standin::FiledAnswer({"示例主办", "京ICP备1号", "示例",
                                                               "www.example.com", "已备案"}));
        standin.setAnswer("example.cn", standin::FiledAnswer({"示例主办", "沪ICP备2号", "示例",
                                                              "www.example.cn", "审核中"}));
        standin.setAnswer("example.org", standin::FiledAnswer({"示例主办", "浙ICP备3号", "示例",
                                                               "www.example.org", "已注销"}));
        standin.setAnswer("example.net", standin::NotFiledAnswer());
        standin::Behaviour broken;
        broken.status = 500;
        standin.setAnswer("broken.com", broken);
    }

    Ran check(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db.string(), "--ipdb", "ip.dat", "--registry",
                                   standin.host(), "check"});
        return cli(args);
    }

    standin::RegistryStandin standin;
};

TEST_F(CliCheck, JsonLinesAndSummary) {
    for (const char* address : {"HTTP://WWW.EXAMPLE.COM/", "example.cn", "example.org",
                                "example.net", "broken.com", "https://10.1.2.3/"})
        ASSERT_EQ(cliDb({"add", "n", address}).status, 0);
    const Ran run = check({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, ""); // no progress bar when standard error is no terminal
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;
    struct Expected {
        int id;
        const char* domain; // nullptr: null
        const char* outcome;
        const char* status; // nullptr: null
    } expected[] = {
        {1, "example.com", "filed", "已备案"},   {2, "example.cn", "under_review", "审核中"},
        {3, "example.org", "other", "已注销"},   {4, "example.net", "not_filed", "未备案"},
        {5, "broken.com", "unchanged", nullptr}, {6, nullptr, "no_domain", nullptr},
    };
    for (int i = 0; i < 6; ++i) {
        const auto site = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(site["id"], expected[i].id) << lines[i];
        if (expected[i].domain)
            EXPECT_EQ(site["domain"], expected[i].domain) << lines[i];
        else
            EXPECT_TRUE(site["domain"].is_null()) << lines[i];
        EXPECT_EQ(site["outcome"], expected[i].outcome) << lines[i];
        if (expected[i].status)
            EXPECT_EQ(site["is_register"], expected[i].status) << lines[i];
        else
            EXPECT_TRUE(site["is_register"].is_null()) << lines[i];
    }
    EXPECT_EQ(
        nlohmann::json::parse(lines[6]),
        nlohmann::json::parse(
            R"({"summary":{"sites":6,"filed":1,"not_filed":1,"under_review":1,"other":1,"unchanged":1,"not_stored":0,"no_domain":1,"changed":0,"stopped":false}})"));

    // What the run stored: the results, the address's location, nothing for the failed query.
    const auto all = sites();
    EXPECT_EQ(all[0]["state"], "已经检查");
    EXPECT_EQ(all[0]["siteurl"], "example.com");
    EXPECT_EQ(all[0]["licence_no"], "京ICP备1号");
    EXPECT_EQ(all[0]["siteIP"], "10.1.9.9"); // www.example.com's own address
    EXPECT_EQ(all[0]["siteAddr"], "中国(测试网络)");
    EXPECT_TRUE(all[0]["checkdate"].is_string());
    EXPECT_EQ(all[4]["state"], "尚未检测");
    EXPECT_TRUE(all[4]["checkdate"].is_null());
    // Not asked, but its address located; its filing cells and state as they were.
    EXPECT_EQ(all[5]["state"], "尚未检测");
    EXPECT_EQ(all[5]["siteIP"], "10.1.2.3");
    EXPECT_EQ(all[5]["siteAddr"], "中国(测试网络)");
    EXPECT_EQ(standin.requestCount(), 5u);
}

TEST_F(CliCheck, TextSummary) {
    for (const char* address : {"example.com", "example.net", "example.net", "localhost"})
        cliDb({"add", "n", address});
    const Ran run = check({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "checked 4 sites: 1 filed, 2 not filed, 0 under review, 0 with another status, "
              "0 unchanged (query failed), 0 not stored, 0 changed, 1 without a domain\n");

    const Ran empty =
        cli({"--db", (dir / "empty.dll").string(), "init", (dir / "empty.dll").string()});
    ASSERT_EQ(empty.status, 0);
    const Ran none =
        cli({"--db", (dir / "empty.dll").string(), "--registry", standin.host(), "check"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(none.out.starts_with("checked 0 sites")) << none.out;
}

TEST_F(CliCheck, MissingDataFileChangesNothing) {
    cliDb({"add", "n", "example.com"});
    const Ran run =
        cli({"--db", db.string(), "--ipdb", "none.dat", "--registry", standin.host(), "check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("none.dat"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(standin.requestCount(), 0u);
    EXPECT_EQ(sites()[0]["state"], "尚未检测");
}

TEST_F(CliCheck, ProgressOnATerminal) {
    cliDb({"add", "n", "example.com"});
    cliDb({"add", "n", "example.net"});
    const std::string command = "'" + m_program.string() + "' --db '" + db.string() + "' --ipdb '" +
                                (dir / "ip.dat").string() + "' --registry " + standin.host() +
                                " check";
    const Ran run = runProgram({"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("] 2/2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("checked 2 sites: 1 filed, 1 not filed"), std::string::npos) << run.out;
}

struct Signalled {
    std::vector<std::string> lines; // standard output, line by line
    int status = -1;                // exit status; -1 when killed by a signal
};

// korvane-cli check with standard output on a pipe, sent the signal once it has printed the
// given number of lines and ready() says so (and once more when twice); returns all it printed.
Signalled CheckSignalledAfter(const std::vector<std::string>& argv, std::size_t lines,
                              const std::filesystem::path& dir, int signal, bool twice = false,
                              const std::function<bool()>& ready = {}) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> cargv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Signalled got;
    if (rc != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return got;
    }
    std::string pending;
    char buffer[4096];
    bool sent = false;
    for (;;) {
        if (!sent && got.lines.size() >= lines && (!ready || ready())) {
            ::kill(pid, signal);
            if (twice) {
                ::usleep(20000);
                ::kill(pid, signal);
            }
            sent = true;
        }
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, 10) == 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            got.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    got.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

TEST_F(CliCheck, EverySiteReportedBeforeAKillIsStored) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(120);
    standin.setDefaultAnswer(slow);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(cliDb({"add", "n", "site" + std::to_string(i) + ".example"}).status, 0);
    for (const std::size_t killAfter : {1u, 4u}) {
        const std::vector<std::string> argv{m_program.string(), "--db",   db.string(),
                                            "--ipdb",           "ip.dat", "--registry",
                                            standin.host(),     "check",  "--json"};
        const auto reported = CheckSignalledAfter(argv, killAfter, dir, SIGKILL).lines;
        ASSERT_GE(reported.size(), killAfter);
        const auto stored = sites();
        for (const auto& line : reported) {
            const auto site = nlohmann::json::parse(line);
            const auto id = site.at("id").get<int>();
            ASSERT_GE(id, 1);
            const auto& record = stored.at(static_cast<std::size_t>(id - 1));
            EXPECT_EQ(record.at("state"), "已经检查") << line;
            EXPECT_EQ(record.at("is_register"), "未备案") << line;
        }
        const Ran integrity =
            runProgram({"/usr/bin/sqlite3", db.string(), "pragma integrity_check"});
        EXPECT_EQ(integrity.out, "ok\n") << integrity.err;
        // The next round starts from unchecked sites again.
        ASSERT_EQ(runProgram({"/usr/bin/sqlite3", db.string(),
                              "update siteinfo set state='尚未检测', is_register=null"})
                      .status,
                  0);
    }
}

TEST_F(CliCheck, AnAnswerTheDatabaseRefusesIsNotStoredAndSaidOnce) {
    standin.setAnswer("example.com", standin::FiledAnswer({"示例主办", std::string(300, '9'),
                                                           "示例", "www.example.com", "已备案"}));
    ASSERT_EQ(cliDb({"add", "n", "example.com"}).status, 0);
    ASSERT_EQ(cliDb({"add", "n", "example.net"}).status, 0);
    const Ran run = check({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first.at("outcome"), "not_stored");
    EXPECT_TRUE(first.at("is_register").is_null());
    const auto summary = nlohmann::json::parse(lines[2]).at("summary");
    EXPECT_EQ(summary.at("not_stored"), 1);
    EXPECT_EQ(summary.at("not_filed"), 1);
    const auto said = Lines(run.err);
    ASSERT_EQ(said.size(), 1u) << run.err;
    EXPECT_NE(said[0].find("site 1 (example.com)"), std::string::npos) << said[0];
    EXPECT_EQ(sites().at(0).at("licence_no"), nullptr); // not cut, not half-written

    const Ran text = check({});
    EXPECT_NE(text.out.find(", 1 not stored, 0 changed, 0 without a domain\n"), std::string::npos)
        << text.out;
}

TEST_F(CliCheck, SigintAndSigtermStopAfterTheSiteInHandAndResumeContinues) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(100);
    standin.setDefaultAnswer(slow);
    constexpr int kSites = 20;
    for (int i = 0; i < kSites; ++i)
        ASSERT_EQ(cliDb({"add", "n", "site" + std::to_string(i) + ".com"}).status, 0);
    std::vector<std::string> argv{m_program.string(), "--db",   db.string(),
                                  "--ipdb",           "ip.dat", "--registry",
                                  standin.host(),     "check",  "--json"};
    std::vector<int> reported;
    const auto note = [&reported](const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            reported.push_back(nlohmann::json::parse(lines[i]).at("id").get<int>());
        return nlohmann::json::parse(lines.back()).at("summary");
    };

    const Signalled first = CheckSignalledAfter(argv, 1, dir, SIGINT);
    EXPECT_EQ(first.status, 130);
    ASSERT_GE(first.lines.size(), 2u);
    EXPECT_EQ(note(first.lines).at("stopped"), true);
    ASSERT_LT(reported.size(), 10u);

    argv.push_back("--resume");
    const Signalled second = CheckSignalledAfter(argv, 1, dir, SIGTERM);
    EXPECT_EQ(second.status, 143);
    ASSERT_GE(second.lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(second.lines.front()).at("id"), reported.back() + 1);
    EXPECT_EQ(note(second.lines).at("stopped"), true);

    const Ran rest = cli(std::vector<std::string>(argv.begin() + 1, argv.end()));
    EXPECT_EQ(rest.status, 0) << rest.err;
    ASSERT_GE(Lines(rest.out).size(), 2u);
    EXPECT_EQ(note(Lines(rest.out)).at("stopped"), false);

    // The three rounds went through the list once, in id order.
    std::vector<int> all(kSites);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(reported, all);
    // A completed run leaves nothing to continue: the whole list.
    const Ran whole = cli({"--db", db.string(), "--ipdb", "ip.dat", "--registry", standin.host(),
                           "check", "--resume"});
    EXPECT_NE(whole.out.find("checked 20 sites"), std::string::npos) << whole.out;
}

TEST_F(CliCheck, WithSeveralInFlightASigintLetsThemFinishAndResumeAsksTheRestOnce) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(300);
    standin.setDefaultAnswer(slow);
    constexpr int kSites = 16;
    for (int i = 0; i < kSites; ++i)
        ASSERT_EQ(cliDb({"add", "n", "site" + std::to_string(i) + ".com"}).status, 0);
    std::vector<std::string> argv{m_program.string(), "--db",       db.string(), "--ipdb",
                                  "ip.dat",           "--registry", standin.host(), "check",
                                  "--json",           "--parallel", "4"};
    std::set<int> reported;
    const auto note = [&reported](const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(
                reported.insert(nlohmann::json::parse(lines[i]).at("id").get<int>()).second);
        return nlohmann::json::parse(lines.back()).at("summary");
    };
    const Signalled first = CheckSignalledAfter(argv, 1, dir, SIGINT);
    EXPECT_EQ(first.status, 130);
    ASSERT_GE(first.lines.size(), 2u);
    EXPECT_EQ(note(first.lines).at("stopped"), true);
    // Every query that began finished and was stored: as many as the stand-in was asked.
    EXPECT_EQ(reported.size(), standin.requestCount());
    EXPECT_LT(reported.size(), static_cast<std::size_t>(kSites));

    argv.push_back("--resume");
    const Ran rest = cli(std::vector<std::string>(argv.begin() + 1, argv.end()));
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(note(Lines(rest.out)).at("stopped"), false);
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(kSites));
    EXPECT_EQ(standin.requestCount(), static_cast<std::size_t>(kSites)); // none asked twice
}

TEST_F(CliCheck, ASecondSigintEndsAtOnceAndTheTextSummarySaysStopped) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(100);
    standin.setDefaultAnswer(slow);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(cliDb({"add", "n", "site" + std::to_string(i) + ".com"}).status, 0);
    const std::vector<std::string> text{m_program.string(), "--db",       db.string(),    "--ipdb",
                                        "ip.dat",           "--registry", standin.host(), "check",
                                        "--delay",          "2000"};
    // One SIGINT during the two-second pause: the run stops at once with the summary.
    const auto firstQueried = [this] { return standin.requestCount() > 0; };
    const Signalled stopped = CheckSignalledAfter(text, 0, dir, SIGINT, false, firstQueried);
    EXPECT_EQ(stopped.status, 130);
    ASSERT_EQ(stopped.lines.size(), 1u);
    EXPECT_TRUE(stopped.lines[0].ends_with(" without a domain (stopped)")) << stopped.lines[0];
    // Two: the program ends at once, by the signal. (The first alone now stops a run at one query
    // at a time within milliseconds; with two in flight it lets them finish, and the second
    // comes meanwhile.)
    standin.clearRequests();
    slow.delay = std::chrono::milliseconds(1500);
    standin.setDefaultAnswer(slow);
    std::vector<std::string> parallel = text;
    parallel.insert(parallel.end(), {"--parallel", "2"});
    const Signalled ended = CheckSignalledAfter(parallel, 0, dir, SIGINT, true, firstQueried);
    EXPECT_EQ(ended.status, -1);
    const Ran integrity = runProgram({"/usr/bin/sqlite3", db.string(), "pragma integrity_check"});
    EXPECT_EQ(integrity.out, "ok\n");
}

TEST_F(CliCheck, TheDelaySpacesTheQueriesAndABadOneIsAUsageError) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cliDb({"add", "n", "site" + std::to_string(i) + ".com"}).status, 0);
    const Ran run = check({"--delay", "200"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests[i].received - requests[i - 1].received, std::chrono::milliseconds(200));
    for (const char* bad : {"-1", "x", "600001"})
        EXPECT_EQ(check({"--delay", bad}).status, 2) << bad;
}

TEST_F(CliCheck, ChangesAreReportedWithThePreviousResultAndFailOnChangeExitsWithThree) {
    ASSERT_EQ(cliDb({"add", "n", "example.com"}).status, 0);
    ASSERT_EQ(cliDb({"add", "n", "example.net"}).status, 0);
    // First results: no change, nothing before.
    const Ran first = check({"--json", "--fail-on-change"});
    EXPECT_EQ(first.status, 0) << first.err;
    auto lines = Lines(first.out);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto site = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(site.at("changed"), false);
        EXPECT_TRUE(site.at("before").is_null());
    }
    EXPECT_EQ(nlohmann::json::parse(lines[2]).at("summary").at("changed"), 0);

    // The licence of example.com changes; example.net stays not filed.
    standin.setAnswer("example.com", standin::FiledAnswer({"示例主办", "京ICP备9号", "示例",
                                                           "www.example.com", "已备案"}));
    const Ran second = check({"--json", "--fail-on-change"});
    EXPECT_EQ(second.status, 3) << second.err;
    lines = Lines(second.out);
    ASSERT_EQ(lines.size(), 3u);
    const auto changed = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(changed.at("changed"), true);
    EXPECT_EQ(changed.at("before"),
              nlohmann::json::parse(
                  R"({"is_register":"已备案","licence_no":"京ICP备1号","sponsor":"示例主办"})"));
    const auto same = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(same.at("changed"), false);
    EXPECT_EQ(
        same.at("before"),
        nlohmann::json::parse(R"({"is_register":"未备案","licence_no":null,"sponsor":null})"));
    EXPECT_EQ(nlohmann::json::parse(lines[2]).at("summary").at("changed"), 1);
    // Without the flag the same change exits with 0; the text summary counts it.
    standin.setAnswer("example.com", standin::NotFiledAnswer());
    const Ran text = check({});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.ends_with(", 1 changed, 0 without a domain\n")) << text.out;

    // The history: every stored result oldest first, one site's, only the changes. Site 1 changed
    // at each check (three rows); site 2's three equal results make one row.
    const Ran all = cliDb({"history", "--json"});
    EXPECT_EQ(all.status, 0) << all.err;
    const auto rows = Lines(all.out);
    ASSERT_EQ(rows.size(), 4u);
    const auto firstRow = nlohmann::json::parse(rows[0]);
    EXPECT_EQ(firstRow.at("id"), 1);
    EXPECT_EQ(firstRow.at("outcome"), "filed");
    EXPECT_EQ(firstRow.at("licence_no"), "京ICP备1号");
    EXPECT_EQ(firstRow.at("siteIP"), "10.1.2.3");
    EXPECT_EQ(firstRow.at("siteAddr"), "中国(测试网络)");
    EXPECT_EQ(firstRow.at("changed"), false);
    EXPECT_EQ(firstRow.at("checked_at").get<std::string>().size(), 19u);
    EXPECT_EQ(firstRow.at("last_checked_at"), firstRow.at("checked_at"));
    EXPECT_EQ(firstRow.at("checks"), 1);
    for (const char* key :
         {"id", "checked_at", "last_checked_at", "checks", "outcome", "is_register", "licence_no",
          "sponsor", "sitename_ba", "siteurl_ba", "siteIP", "siteAddr", "changed", "domain"})
        EXPECT_TRUE(firstRow.contains(key)) << key;
    // Site 2's streak: begun at the first check, last seen at the third, three results.
    const auto streak = nlohmann::json::parse(rows[1]);
    EXPECT_EQ(streak.at("id"), 2);
    EXPECT_EQ(streak.at("checks"), 3);
    EXPECT_EQ(streak.at("outcome"), "not_filed");
    EXPECT_EQ(streak.at("checked_at"), firstRow.at("checked_at"));
    EXPECT_GE(streak.at("last_checked_at").get<std::string>(),
              nlohmann::json::parse(rows[3]).at("checked_at").get<std::string>());
    const Ran one = cliDb({"history", "1", "--changes", "--json"});
    const auto changes = Lines(one.out);
    ASSERT_EQ(changes.size(), 2u) << one.out;
    EXPECT_EQ(nlohmann::json::parse(changes[0]).at("licence_no"), "京ICP备9号");
    EXPECT_EQ(nlohmann::json::parse(changes[1]).at("outcome"), "not_filed");
    EXPECT_TRUE(nlohmann::json::parse(changes[1]).at("licence_no").is_null());
    const Ran table = cliDb({"history", "2"});
    ASSERT_EQ(Lines(table.out).size(), 2u); // the title line and one row for three equal results
    EXPECT_EQ(Lines(table.out)[0],
              "id\tchecked_at\t最后检查\t次数\toutcome\tis_register\tlicence_no\tsponsor\t"
              "sitename_ba\tsiteurl_ba\tsiteIP\tsiteAddr\tchanged\tdomain");
    EXPECT_EQ(Lines(table.out)[1],
              "2\t" + streak.at("checked_at").get<std::string>() + '\t' +
                  streak.at("last_checked_at").get<std::string>() +
                  "\t3\tnot_filed\t未备案\t\t\t\t\t10.1.2.3\t中国(测试网络)\t\texample.net");

    EXPECT_EQ(cliDb({"history", "99"}).status, 1);
    // Deleting a site deletes its history.
    ASSERT_EQ(cliDb({"delete", "1"}).status, 0);
    EXPECT_EQ(Lines(cliDb({"history", "--json"}).out).size(), 1u);
}

} // namespace

namespace {

// A failed query says why: its JSON line has the reason, the text summary is followed by the
// reasons counted (at most ten lines), and a password in a reason is masked.
TEST_F(CliCheck, AFailedQuerySaysWhy) {
    ASSERT_EQ(cliDb({"add", "n", "example.com"}).status, 0);
    ASSERT_EQ(cliDb({"add", "n", "broken.com"}).status, 0);
    const Ran json = check({"--json"});
    EXPECT_EQ(json.status, 0) << json.err; // one site was answered
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    const auto failed = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(failed.at("outcome"), "unchanged");
    EXPECT_EQ(failed.at("error"), "the registry answered with status 500");
    EXPECT_FALSE(nlohmann::json::parse(lines[0]).contains("error"));

    const Ran text = check({});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "korvane-cli: 1 query failed: the registry answered with status 500\n");

    // Through a proxy that cannot be reached: the reason names it, its password masked.
    const Ran proxied = check({"--json", "--proxy", "http://user:s3cret@127.0.0.1:1"});
    EXPECT_EQ(proxied.status, 5) << proxied.err;
    const auto first = nlohmann::json::parse(Lines(proxied.out).at(0));
    const std::string why = first.at("error");
    EXPECT_NE(why.find("http://user:***@127.0.0.1:1"), std::string::npos) << why;
    EXPECT_EQ(proxied.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(proxied.err.find("s3cret"), std::string::npos);
}

TEST_F(CliCheck, ManyReasonsAreCountedInAtMostTenLines) {
    // Twelve sites, each answered with a status of its own (two share one), each followed by a site
    // that is answered, so that the run never backs off.
    for (int i = 0; i < 12; ++i) {
        const std::string domain = "status" + std::to_string(i) + ".com";
        standin::Behaviour broken;
        broken.status = 500 + (i == 11 ? 0 : i);
        standin.setAnswer(domain, broken);
        ASSERT_EQ(cliDb({"add", "n", domain}).status, 0);
        ASSERT_EQ(cliDb({"add", "n", "answered" + std::to_string(i) + ".com"}).status, 0);
    }
    const Ran text = check({});
    EXPECT_EQ(text.status, 0);
    const auto said = Lines(text.err);
    ASSERT_EQ(said.size(), 10u) << text.err;
    EXPECT_EQ(said[0], "korvane-cli: 2 queries failed: the registry answered with status 500");
    EXPECT_EQ(said[1], "korvane-cli: 1 query failed: the registry answered with status 501");
    EXPECT_EQ(said[9], "korvane-cli: 2 queries failed for 2 other reasons");
}

// Killed with several queries in flight, at any moment: a continued run asks and stores only what
// the killed one did not store, the sites without a domain included.
TEST_F(CliCheck, AKillWithSeveralInFlightLosesNothingAndRepeatsNothing) {
    struct Case {
        const char* slow; // the site still in flight at the kill
        std::size_t killAfter;
    } cases[] = {{"s1.test", 3}, {"s2.test", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slow);
        // A fresh list: s1.test, s2.test, an IP literal, s4.test ... s8.test.
        std::filesystem::remove(db);
        ASSERT_EQ(cli({"init", db.string()}).status, 0);
        std::vector<std::string> addresses{"s1.test", "s2.test", "10.1.2.3"};
        for (int i = 4; i <= 8; ++i)
            addresses.push_back("s" + std::to_string(i) + ".test");
        for (const auto& address : addresses)
            ASSERT_EQ(cliDb({"add", "n", address}).status, 0);
        standin.clearRequests();
        standin::Behaviour quick = standin::NotFiledAnswer();
        quick.delay = std::chrono::milliseconds(30);
        standin.setDefaultAnswer(quick);
        standin::Behaviour slow = standin::NotFiledAnswer();
        slow.delay = std::chrono::seconds(20);
        standin.setAnswer(c.slow, slow);

        const std::vector<std::string> argv{
            m_program.string(), "--db", db.string(), "--ipdb", "ip.dat", "--registry",
            standin.host(),     "check", "--json", "--parallel", "3"};
        const auto killed = CheckSignalledAfter(argv, c.killAfter, dir, SIGKILL).lines;
        std::set<int> first;
        for (const auto& line : killed)
            first.insert(nlohmann::json::parse(line).at("id").get<int>());
        ASSERT_GE(first.size(), c.killAfter);

        standin.setAnswer(c.slow, quick);
        auto resumed = argv;
        resumed.push_back("--resume");
        const auto lines = CheckSignalledAfter(resumed, 1000, dir, SIGKILL).lines;
        ASSERT_FALSE(lines.empty());
        std::set<int> second;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            second.insert(nlohmann::json::parse(lines[i]).at("id").get<int>());
        for (const int id : first)
            EXPECT_FALSE(second.contains(id)) << "site " << id << " stored twice";
        // Every site is stored by one of the two.
        for (const auto& site : sites()) {
            if (site.at("sitedesc") != "10.1.2.3") {
                EXPECT_EQ(site.at("state"), "已经检查") << site.dump();
            } else {
                EXPECT_EQ(site.at("siteIP"), "10.1.2.3");
            }
        }
        // A site the killed run stored was not asked again.
        std::map<std::string, int> asked;
        for (const auto& request : standin.requests())
            ++asked[request.domain()];
        for (const auto& [domain, count] : asked) {
            if (domain != c.slow) {
                EXPECT_EQ(count, 1) << domain;
            }
        }
    }
}

} // namespace

namespace {

// history_keep_days: after a check, streaks that ended longer ago than the setting are deleted;
// each site's latest row and every change are kept.
TEST_F(CliCheck, RetentionAfterARunKeepsTheLatestAndTheChangedRows) {
    ASSERT_EQ(cliDb({"add", "n", "example.net"}).status, 0);
    const auto filedAs = [&](const char* name) {
        standin.setAnswer("example.net", standin::FiledAnswer({"示例主办", "京ICP备7号", name,
                                                               "www.example.net", "已备案"}));
    };
    // Three rows: not filed (first), filed (a change), filed under another name (no change).
    ASSERT_EQ(check({}).status, 0);
    filedAs("甲");
    ASSERT_EQ(check({}).status, 0);
    filedAs("乙");
    ASSERT_EQ(check({}).status, 0);
    {
        auto connection = sqlite::Connection::open(db, 1000);
        connection->run("update sitehistory set checked_at = '2020-01-01 00:00:00', "
                        "last_checked_at = '2020-01-01 00:00:00'");
    }
    // Kept for ever by default: a run deletes nothing.
    ASSERT_EQ(check({}).status, 0);
    ASSERT_EQ(Lines(cliDb({"history", "--json"}).out).size(), 3u);

    std::filesystem::create_directories(settingsFile().parent_path());
    WriteFile(settingsFile(), "[General]\nhistory_keep_days=30\n");
    const Ran run = check({});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = Lines(cliDb({"history", "--json"}).out);
    ASSERT_EQ(rows.size(), 2u) << cliDb({"history", "--json"}).out;
    const auto changed = nlohmann::json::parse(rows[0]);
    EXPECT_EQ(changed.at("changed"), true);
    EXPECT_EQ(changed.at("sitename_ba"), "甲");
    const auto latest = nlohmann::json::parse(rows[1]);
    EXPECT_EQ(latest.at("sitename_ba"), "乙");
    EXPECT_EQ(latest.at("checks"), 3);
    EXPECT_GT(latest.at("last_checked_at").get<std::string>(), "2026");
}

} // namespace
