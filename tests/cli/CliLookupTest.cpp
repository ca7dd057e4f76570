// korvane-cli's look-ups: the query domain of addresses and the IP location data file.
#include "tests/cli/CliFixture.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

using namespace ardentia;
using namespace ardentia::test;

namespace {

std::uint32_t Ipv4(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

TEST_F(CliTest, Domain) {
    const Ran run = cli({"domain", "HTTP://WWW.EXAMPLE.COM/index.html", "www.bbs.example.com.cn",
                         "WWW.中文网.COM.CN/X", "192.168.1.1", "https://example.edu.cn:8443/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "example.com\nexample.com.cn\n中文网.com.cn\n\nexample.edu.cn\n");
    EXPECT_EQ(cli({"domain"}).status, 2);
}

TEST_F(CliTest, DomainJsonAndStandardInput) {
    WriteFile(dir / "addresses.txt", "https://www.小度测试.中国/\r\n10.0.0.1\ncom.cn\n\n"
                                     "http://example.com?x=1&y=2");
    const Ran run =
        cli({"domain", "--json", "localhost", "-"}, {}, (dir / "addresses.txt").string());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    const nlohmann::json expected[] = {
        {{"address", "localhost"},
         {"host", "localhost"},
         {"domain", nullptr},
         {"error", "a single-label name"}},
        {{"address", "https://www.小度测试.中国/"},
         {"host", "www.xn--yet23dmvurx3a.xn--fiqs8s"},
         {"domain", "小度测试.中国"}},
        {{"address", "10.0.0.1"},
         {"host", "10.0.0.1"},
         {"domain", nullptr},
         {"error", "an IP address"}},
        {{"address", "com.cn"},
         {"host", "com.cn"},
         {"domain", nullptr},
         {"error", "the name is a public suffix"}},
        {{"address", ""}, {"host", nullptr}, {"domain", nullptr}, {"error", "empty address"}},
        {{"address", "http://example.com?x=1&y=2"},
         {"host", "example.com"},
         {"domain", "example.com"}},
    };
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(nlohmann::json::parse(lines[i]), expected[i]) << lines[i];

    const Ran plain = cli({"domain", "-"}, {}, (dir / "addresses.txt").string());
    EXPECT_EQ(plain.out, "小度测试.中国\n\n\n\nexample.com\n");
}

TEST_F(CliTest, Ip) {
    WriteFile(
        dir / "ip.dat",
        tools::BuildDataFile({
            {Ipv4(1, 0, 0, 0), Ipv4(10, 0, 255, 255), Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
            {Ipv4(10, 1, 0, 0), Ipv4(10, 1, 255, 255), Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
            {Ipv4(10, 2, 0, 0), Ipv4(255, 255, 255, 255), Utf8ToGbk("测试国"), ""},
        }));
    const Ran run =
        cli({"--ipdb", "ip.dat", "ip", "10.1.2.3", "10.200.0.1", "0.0.0.5", "not.an.ip"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;

    const auto found = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(found["address"], "10.1.2.3");
    EXPECT_EQ(found["entry"], 2);
    ASSERT_GE(found["fields"].size(), 4u);
    EXPECT_EQ(found["fields"][0], "10.1.0.0");
    EXPECT_EQ(found["fields"][1], "10.1.255.255");
    EXPECT_EQ(found["fields"][2], "中国");
    EXPECT_EQ(found["fields"][3], "测试网络");
    EXPECT_EQ(found["location"], "中国(测试网络)");

    const auto noArea = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(noArea["entry"], 3);
    EXPECT_EQ(noArea["location"], "测试国(" + noArea["fields"][3].get<std::string>() + ")");

    // Below the first entry, and no address at all: the reader's messages.
    for (int i : {2, 3}) {
        const auto failed = nlohmann::json::parse(lines[i]);
        EXPECT_TRUE(failed.contains("error")) << lines[i];
        EXPECT_FALSE(failed.contains("entry")) << lines[i];
    }
    EXPECT_EQ(nlohmann::json::parse(lines[2])["error"], "IP信息记录号过小或越界！");
    EXPECT_EQ(nlohmann::json::parse(lines[3])["error"], "无效的IP地址！");

    // "-" reads one address a line from standard input, as many as come: a CR before the break
    // goes with it, a malformed or empty line gets its error and the run goes on, and a last
    // line needs no break.
    // Many more than one batch of the threads that make the lines: the lines come out in the
    // order of the addresses.
    constexpr int kMany = 10000;
    const auto address = [](int i) {
        return "10.1." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    };
    std::string many;
    for (int i = 0; i < kMany; ++i)
        many += address(i) + "\n";
    many += "10.1.2.3\r\nnot.an.ip\n\n10.200.0.1";
    WriteFile(dir / "addresses.txt", many);
    const Ran piped =
        cli({"--ipdb", "ip.dat", "ip", "0.0.0.5", "-"}, {}, (dir / "addresses.txt").string());
    EXPECT_EQ(piped.status, 0) << piped.err;
    const auto out = Lines(piped.out);
    ASSERT_EQ(out.size(), 1u + kMany + 4);
    EXPECT_EQ(out[0], lines[2]); // the address from the command line first
    for (int i = 0; i < kMany; ++i) {
        const auto line = nlohmann::json::parse(out[1 + i]);
        ASSERT_EQ(line["address"], address(i)) << i;
        ASSERT_EQ(line["entry"], 2) << i;
    }
    EXPECT_EQ(out[kMany + 1], lines[0]); // the CR is gone
    EXPECT_EQ(out[kMany + 2], lines[3]);
    EXPECT_EQ(out[kMany + 3], R"({"address":"","error":"无效的IP地址！"})");
    EXPECT_EQ(out[kMany + 4], lines[1]);

    const Ran missing = cli({"--ipdb", "none.dat", "ip", "10.1.2.3"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.dat"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
}

// A small server, or one with strict overcommit, gives a process little address space: every
// command works with a small input under a limit of 256 MiB (ulimit -v 262144).
TEST_F(CliTest, EveryCommandWorksUnderA256MiBAddressSpaceLimit) {
    WriteFile(dir / "ip.dat", tools::BuildDataFile({{Ipv4(1, 0, 0, 0), Ipv4(255, 255, 255, 255),
                                                     Utf8ToGbk("中国"), Utf8ToGbk("测试网络")}}));
    WriteFile(dir / "sites.txt", Utf8ToGbk("示例\thttp://www.example.com/\n"));
    WriteFile(dir / "addresses.txt", "10.1.2.3\n10.1.2.4\n");
    standin::RegistryStandin registry;
    registry.setAnswer("example.com", standin::NotFiledAnswer());
    const auto limited = [this](std::vector<std::string> args, const std::string& in) {
        args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                   m_program.string()});
        return runProgram(args, {}, in);
    };
    const std::string db = this->db.string(), none = "/dev/null";
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"init", db}, none},
        {{"--db", db, "import", "sites.txt"}, none},
        {{"--db", db, "add", "n", "www.example.com"}, none},
        {{"--db", db, "edit", "2", "--name", "m"}, none},
        {{"--db", db, "list", "--json"}, none},
        {{"--db", db, "--ipdb", "ip.dat", "--registry", registry.host(), "check"}, none},
        {{"--db", db, "history"}, none},
        {{"--db", db, "export", "sites.xlsx"}, none},
        {{"--db", db, "export", "sites.xls"}, none},
        {{"--db", db, "delete", "2"}, none},
        {{"domain", "www.example.com"}, none},
        {{"--ipdb", "ip.dat", "ip", "10.1.2.3"}, none},
        {{"--ipdb", "ip.dat", "ip", "-"}, (dir / "addresses.txt").string()},
        {{"config", "delay_ms", "5"}, none},
        {{"config"}, none},
    };
    for (const auto& [args, in] : commands) {
        const Ran run = limited(args, in);
        std::string line;
        for (const auto& arg : args)
            line += arg + " ";
        EXPECT_EQ(run.status, 0) << line << run.err;
    }
    EXPECT_EQ(sites().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "sites.xlsx"));

    // A list large enough for a heap reserved in advance, under a data limit (ulimit -d) that
    // refuses that room: the import goes on with the heap as usual.
    std::string list;
    for (int i = 0; i < 25000; ++i)
        list += "site" + std::to_string(i) + "\thttp://www.site" + std::to_string(i) +
                ".example.com/path\n";
    WriteFile(dir / "many.txt", list);
    const Ran many = runProgram({"/bin/sh", "-c", "ulimit -d 20480 && exec \"$0\" \"$@\"",
                                 m_program.string(), "--db", db, "import", "many.txt"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, "25000\n");
}

} // namespace
