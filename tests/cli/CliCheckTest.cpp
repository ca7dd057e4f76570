// korvane-cli check against the registry stand-in, names resolved from the tests' hosts file.
#include "tests/cli/CliFixture.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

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
    for (const char* address :
         {"HTTP://WWW.EXAMPLE.COM/", "example.cn", "example.org", "example.net", "broken.com"})
        ASSERT_EQ(cliDb({"add", "n", address}).status, 0);
    const Ran run = check({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, ""); // no progress bar when standard error is no terminal
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    struct Expected {
        int id;
        const char* domain;
        const char* outcome;
        const char* status; // nullptr: null
    } expected[] = {
        {1, "example.com", "filed", "已备案"},   {2, "example.cn", "under_review", "审核中"},
        {3, "example.org", "other", "已注销"},   {4, "example.net", "not_filed", "未备案"},
        {5, "broken.com", "unchanged", nullptr},
    };
    for (int i = 0; i < 5; ++i) {
        const auto site = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(site["id"], expected[i].id) << lines[i];
        EXPECT_EQ(site["domain"], expected[i].domain) << lines[i];
        EXPECT_EQ(site["outcome"], expected[i].outcome) << lines[i];
        if (expected[i].status)
            EXPECT_EQ(site["is_register"], expected[i].status) << lines[i];
        else
            EXPECT_TRUE(site["is_register"].is_null()) << lines[i];
    }
    EXPECT_EQ(
        nlohmann::json::parse(lines[5]),
        nlohmann::json::parse(
            R"({"summary":{"sites":5,"filed":1,"not_filed":1,"under_review":1,"other":1,"unchanged":1,"not_stored":0}})"));

    // What the run stored: the results, the address's location, nothing for the failed query.
    const auto all = sites();
    EXPECT_EQ(all[0]["state"], "已经检查");
    EXPECT_EQ(all[0]["siteurl"], "example.com");
    EXPECT_EQ(all[0]["licence_no"], "京ICP备1号");
    EXPECT_EQ(all[0]["siteIP"], "10.1.2.3");
    EXPECT_EQ(all[0]["siteAddr"], "中国(测试网络)");
    EXPECT_TRUE(all[0]["checkdate"].is_string());
    EXPECT_EQ(all[4]["state"], "尚未检测");
    EXPECT_TRUE(all[4]["checkdate"].is_null());
    EXPECT_EQ(standin.requestCount(), 5u);
}

TEST_F(CliCheck, TextSummary) {
    for (const char* address : {"example.com", "example.net", "example.net"})
        cliDb({"add", "n", address});
    const Ran run = check({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "checked 3 sites: 1 filed, 2 not filed, 0 under review, 0 with another status, "
              "0 unchanged (query failed), 0 not stored\n");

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

// korvane-cli check --json with standard output on a pipe, killed with SIGKILL once it has
// reported the given number of sites; returns the lines it printed.
std::vector<std::string> CheckKilledAfter(const std::vector<std::string>& argv, std::size_t lines,
                                          const std::filesystem::path& dir) {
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
    std::vector<std::string> got;
    if (rc != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return got;
    }
    std::string pending;
    char buffer[4096];
    while (got.size() < lines) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            got.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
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
        const auto reported = CheckKilledAfter(argv, killAfter, dir);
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
    EXPECT_NE(text.out.find(", 1 not stored\n"), std::string::npos) << text.out;
}

} // namespace
