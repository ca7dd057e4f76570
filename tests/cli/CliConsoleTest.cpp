// korvane-cli's console commands as a user runs them: users and tokens kept in the site
// database, and serve answering on loopback until SIGTERM.
#include "tests/cli/CliFixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ardentia;
using namespace ardentia::test;

namespace {

// Fixture for the console commands: SetUp gives every test an initialised database, and the
// helpers start serve in the background, wait for it to print its port, send it raw HTTP and
// collect its exit status.
class CliConsole : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // init creates the database at db before each test body runs, so every cliDb call below
        // finds a schema; a failed ASSERT here ends SetUp and the test body is not run.
        ASSERT_EQ(cli({"init", db.string()}).status, 0);
    }

    // A file holding the text, for a command's standard input.
    std::string input(const std::string& name, const std::string& text) {
        // The file goes in the test's private folder, which TearDown removes; using a name twice
        // overwrites the earlier text.
        const auto file = dir / name;
        WriteFile(file, text);
        return file.string();
    }

    // korvane-cli serve started in the background; its standard output goes to a file.
    pid_t startServe(const std::vector<std::string>& args) {
        // cargv holds pointers into these strings, so argv must not change size after the loop
        // below and must outlive the spawn.
        std::vector<std::string> argv{m_program.string(), "--db", db.string(), "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null so serve never waits on the test's terminal; serve.out is
        // the file servedPort polls, and O_TRUNC keeps no output from an earlier run.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "serve.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "serve.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The same private HOME and XDG_CONFIG_HOME as cli(), but with no chdir action, so serve
        // runs in the test's own working folder; the database path given is absolute for that
        // reason.
        std::vector<std::string> environment = environmentOf(env);
        std::vector<char*> cenv;
        for (auto& variable : environment)
            cenv.push_back(variable.data());
        cenv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The port serve names once it takes connections; 0 when it did not within 20 s.
    int servedPort() {
        // 400 tries at 50 ms each make the 20 s limit.
        for (int i = 0; i < 400; ++i) {
            const std::string out = ReadFileText(dir / "serve.out");
            const auto at = out.find("http://127.0.0.1:");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                return std::stoi(out.substr(at + 17));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // One HTTP/1.1 request over loopback; the whole answer as text.
    static std::string request(int port, const std::string& text) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        // A failed connect or a short send leaves the answer empty, which the callers' starts_with
        // checks then report.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
            char buffer[4096];
            // Reads until recv returns 0 or fails; the requests send Connection: close so that the
            // server closes and this loop ends.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return answer;
    }

    static int waitExit(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A process ended by a signal gives -1, so a 0 here means serve caught SIGTERM and exited
        // by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(CliConsole, UsersAndTokensAreKeptInTheDatabaseAndTheTokenIsShownOnce) {
    // The same file feeds both adds of alice, so the later refusal can only come from the taken
    // name.
    const std::string password = input("pw", "correct horse battery\n");
    Ran added = runProgram({m_program.string(), "--db", db.string(), "user", "add", "alice",
                            "--role", "admin", "--password-stdin"},
                           {}, password);
    EXPECT_EQ(added.status, 0) << added.err;
    // Too short a password, an unknown role, a name taken: refused, nothing added.
    Ran shortOne = runProgram({m_program.string(), "--db", db.string(), "user", "add", "bob",
                               "--role", "viewer", "--password-stdin"},
                              {}, input("short", "abc\n"));
    EXPECT_EQ(shortOne.status, 1);
    EXPECT_NE(shortOne.err, "");
    // An unknown role is a usage error (2), unlike the refused inputs above (1); cliDb's standard
    // input is /dev/null.
    EXPECT_EQ(cliDb({"user", "add", "bob", "--role", "root", "--password-stdin"}).status, 2);
    Ran again = runProgram({m_program.string(), "--db", db.string(), "user", "add", "alice",
                            "--role", "viewer", "--password-stdin"},
                           {}, password);
    EXPECT_EQ(again.status, 1);
    // Without a terminal and without --password-stdin there is no way to ask: an error.
    EXPECT_EQ(cliDb({"user", "add", "carol", "--role", "viewer"}).status, 1);

    const Ran users = cliDb({"user", "list"});
    EXPECT_EQ(users.status, 0);
    // The list shows each user as name and role separated by a tab.
    EXPECT_NE(users.out.find("alice\tadmin"), std::string::npos) << users.out;
    EXPECT_EQ(users.out.find("bob"), std::string::npos) << users.out;
    // The password never appears in the output.
    EXPECT_EQ(users.out.find("correct horse"), std::string::npos);

    const Ran token = cliDb({"token", "add", "nightly", "--role", "viewer", "--days", "30"});
    ASSERT_EQ(token.status, 0) << token.err;
    const auto lines = Lines(token.out);
    // token add prints exactly one line, the secret itself.
    ASSERT_EQ(lines.size(), 1u) << token.out;
    const std::string secret = lines[0];
    EXPECT_GE(secret.size(), 32u);
    const Ran tokens = cliDb({"token", "list"});
    EXPECT_NE(tokens.out.find("nightly"), std::string::npos) << tokens.out;
    // token list shows the name but never the secret again.
    EXPECT_EQ(tokens.out.find(secret), std::string::npos) << "the token is shown only once";

    EXPECT_EQ(cliDb({"user", "delete", "alice"}).status, 0);
    EXPECT_EQ(cliDb({"user", "list"}).out.find("alice"), std::string::npos);
    // Deleting a user who no longer exists gives status 1.
    EXPECT_EQ(cliDb({"user", "delete", "alice"}).status, 1);
}

TEST_F(CliConsole, ServeAnswersOnLoopbackAndEndsWithZeroOnSigterm) {
    // A site in the database gives the authorised listing below something to show.
    ASSERT_EQ(cliDb({"add", "示例", "example.com"}).status, 0);
    const Ran token = cliDb({"token", "add", "script", "--role", "viewer"});
    ASSERT_EQ(token.status, 0) << token.err;
    const std::string secret = Lines(token.out).at(0);

    // Port 0 lets the system choose a free port; serve prints it and servedPort reads it back.
    const pid_t pid = startServe({"--listen", "127.0.0.1:0"});
    const int port = servedPort();
    ASSERT_GT(port, 0) << ReadFileText(dir / "serve.out") << ReadFileText(dir / "serve.err");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    const std::string anonymous =
        request(port, "GET /api/v1/sites HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    // Without a token the API answers 401.
    EXPECT_TRUE(anonymous.starts_with("HTTP/1.1 401")) << anonymous;
    const std::string listed =
        request(port, "GET /api/v1/sites HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                          secret + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(listed.starts_with("HTTP/1.1 200")) << listed;
    EXPECT_NE(listed.find("example.com"), std::string::npos) << listed;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(pid), 0) << ReadFileText(dir / "serve.err");
}

TEST_F(CliConsole, ServeRefusesAnAddressOtherMachinesReachWhileNoUserExists) {
    // Only init has run, so no user exists; the error points to user add.
    const Ran refused = cliDb({"serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("user add"), std::string::npos) << refused.err;
    // An address that cannot be parsed is also refused with status 1.
    EXPECT_EQ(cliDb({"serve", "--listen", "nowhere"}).status, 1);
}

} // namespace
