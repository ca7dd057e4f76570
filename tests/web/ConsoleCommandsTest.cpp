// korvane-cli's console commands as functions: users and tokens on the site database, the
// password from standard input, and serve's refusals and its run until told to stop.
#include "web/ConsoleCommands.h"

#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "tests/web/HttpTestClient.h"
#include "text/Error.h"

#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace ardentia;
using namespace ardentia::web;
using ardentia::test::TempDir;

namespace {

// Each test gets its own TempDir and a site database file created in it before the body runs, and
// every command opens that file by path.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override { CreateSiteDatabaseFile(db()); }
    // Only this file is created; other paths under dir name files that never exist, to reach the
    // missing-database errors.
    std::filesystem::path db() const { return dir / "SiteDB.dll"; }
    TempDir dir;
};

TEST_F(ConsoleCommands, UsersAreAddedListedGivenPasswordsAndDeleted) {
    std::ostringstream out;
    // Both confirmations go to one stream, one line per call, so they are checked together against
    // the joined text.
    UserAddCommand(db(), "alice", Role::Admin, "a good password", out);
    UserAddCommand(db(), "bob", Role::Viewer, "another good one", out);
    EXPECT_EQ(out.str(), "added user alice (admin)\nadded user bob (viewer)\n");
    std::ostringstream list;
    UserListCommand(db(), list);
    const std::string text = list.str();
    // rfind with position 0 matches only at the start, so this checks the header row and that the
    // first user added is listed first; the creation time after the role is not compared.
    EXPECT_EQ(text.rfind("name\trole\tcreated\nalice\tadmin\t", 0), 0u) << text;
    EXPECT_NE(text.find("\nbob\tviewer\t"), std::string::npos) << text;
    // The listing must show no password column or value.
    EXPECT_EQ(text.find("password"), std::string::npos);

    std::ostringstream ignored;
    // A second add under an existing name throws, and so does a password shorter than 10
    // characters; the ignored stream takes any output of the failing calls.
    EXPECT_THROW(UserAddCommand(db(), "alice", Role::Viewer, "a good password", ignored), Error);
    try {
        UserAddCommand(db(), "carol", Role::Viewer, "short", ignored);
        // Reached only if the short password was accepted.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "the password must have at least 10 characters");
    }
    std::ostringstream changed;
    UserPasswdCommand(db(), "bob", "a new password", changed);
    EXPECT_EQ(changed.str(), "changed the password of bob (its sessions are ended)\n");
    // A password change for a name that was never added throws.
    EXPECT_THROW(UserPasswdCommand(db(), "nobody", "a new password", ignored), Error);
    std::ostringstream deleted;
    UserDeleteCommand(db(), "bob", deleted);
    EXPECT_EQ(deleted.str(), "deleted user bob\n");
    // Deleting the same user a second time throws.
    EXPECT_THROW(UserDeleteCommand(db(), "bob", ignored), Error);

    try {
        // With no database at the path the error must point the user at the init command.
        UserListCommand(dir / "missing.dll", ignored);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("korvane-cli init"), std::string::npos) << e.what();
    }
}

TEST_F(ConsoleCommands, ATokenIsPrintedOnceAndListedWithoutItself) {
    std::ostringstream out, err;
    TokenAddCommand(db(), "nightly", Role::Editor, 30, out, err);
    // The token is the whole output minus its trailing newline, e.g. "ardt_X\n" gives "ardt_X".
    const std::string token = out.str().substr(0, out.str().size() - 1);
    EXPECT_EQ(token.rfind("ardt_", 0), 0u);
    EXPECT_EQ(out.str().back(), '\n');
    // The secret goes to out and the notice that it is shown once goes to err, so the token alone
    // can be piped on.
    EXPECT_NE(err.str().find("shown this once"), std::string::npos) << err.str();

    std::ostringstream list;
    TokenListCommand(db(), list);
    // The secret must not appear in the list.
    EXPECT_EQ(list.str().find(token), std::string::npos);
    EXPECT_EQ(
        list.str().rfind("id\tlabel\trole\tcreated\tlast used\texpires\n1\tnightly\teditor\t", 0),
        0u)
        << list.str();
    // A token not yet used shows "never" in its last-used column.
    EXPECT_NE(list.str().find("\tnever\t"), std::string::npos) << "not used yet";

    std::ostringstream revoked, ignored;
    TokenRevokeCommand(db(), 1, revoked);
    EXPECT_EQ(revoked.str(), "revoked token 1\n");
    // Revoking the same id twice throws; adding a token with 0 where 30 was accepted above also
    // throws.
    EXPECT_THROW(TokenRevokeCommand(db(), 1, ignored), Error);
    EXPECT_THROW(TokenAddCommand(db(), "x", Role::Viewer, 0, ignored, ignored), Error);
}

// The first line is returned with its ending removed, a carriage return included; later lines are
// ignored, text without a line end is returned whole, and an empty stream throws.
TEST(PasswordFromStream, TakesTheFirstLineWithoutItsEnd) {
    std::istringstream crlf("secret words 1\r\nmore\n");
    EXPECT_EQ(PasswordFromStream(crlf), "secret words 1");
    std::istringstream last("no line end");
    EXPECT_EQ(PasswordFromStream(last), "no line end");
    std::istringstream empty("");
    EXPECT_THROW(PasswordFromStream(empty), Error);
}

TEST_F(ConsoleCommands, ServeRefusesWhatIsNotSafeBeforeListening) {
    ServeOptions options;
    options.database = db();
    options.settingsFile = dir / "Ardentia.ini";
    options.settings = DefaultUserSettings();
    std::ostringstream out;
    // The callback runs only once the server listens, so reaching it fails the test; each case
    // must throw first, and the lambda turns the outcome into text for the checks.
    const auto refusal = [&](const ServeOptions& o) {
        try {
            ServeCommand(o, out, [] { ADD_FAILURE() << "it listened"; });
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    options.listen = "0.0.0.0:0";
    // Listening on every IPv4 or IPv6 address is refused while the database has no console user.
    EXPECT_NE(refusal(options).find("no console user exists yet"), std::string::npos);
    options.listen = "[::]:0";
    EXPECT_NE(refusal(options).find("no console user exists yet"), std::string::npos);
    options.listen = "example.com:80";
    // A host name is not taken as a listen address.
    EXPECT_NE(refusal(options).find("cannot listen on \"example.com:80\""), std::string::npos);
    options.listen = "127.0.0.1:0";
    options.settings.web.tlsCert = (dir / "cert.pem").string();
    // A certificate without a key is refused with this exact message; the certificate is cleared
    // again so the next case reaches the missing-database check.
    EXPECT_EQ(refusal(options), "web_tls_cert is set but web_tls_key is not: HTTPS needs both");
    options.settings.web.tlsCert.clear();
    options.database = dir / "missing.dll";
    EXPECT_NE(refusal(options).find("no site database"), std::string::npos);
    // No refusal writes anything to out.
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsoleCommands, ServeAnswersUntilToldToStop) {
    ServeOptions options;
    options.database = db();
    options.settingsFile = dir / "Ardentia.ini";
    options.settings = DefaultUserSettings();
    options.listen = "127.0.0.1:0";
    // ready carries the port the system picked from the listen callback back to this thread; stop
    // keeps the wait callback blocked, and ServeCommand returns once that callback does.
    std::promise<unsigned short> ready;
    std::promise<void> stop;
    std::ostringstream out;
    std::thread serving([&] {
        ServeCommand(
            options, out, [&] { stop.get_future().wait(); },
            [&](unsigned short port) { ready.set_value(port); });
    });
    // Blocks until the server is listening, so the connection below cannot come too early.
    const unsigned short port = ready.get_future().get();
    test::HttpConnection connection(port);
    connection.send("GET /api/v1/sites HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n\r\n");
    // A request without credentials gets 401, which shows the server answers.
    EXPECT_EQ(connection.read().status, 401);
    stop.set_value();
    serving.join();
    // The log holds the serving line with the database path and URL, the hint that no console user
    // exists, and the stop line written after the wait returns.
    EXPECT_EQ(out.str(), "korvane-cli: serving " + db().string() +
                             " at http://127.0.0.1:" + std::to_string(port) +
                             "/\nkorvane-cli: no console user exists yet; add one with: "
                             "korvane-cli user add NAME --role admin\nkorvane-cli: stopped\n");
}

} // namespace
