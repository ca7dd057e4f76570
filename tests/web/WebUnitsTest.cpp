// The console's small parts on their own: the login throttle, the Host and Origin rules, cookies
// and queries, and the users and tokens in the site database.
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "tests/support/TempDir.h"
#include "web/AccessStore.h"
#include "web/HostCheck.h"
#include "web/HttpMessage.h"
#include "web/LoginThrottle.h"
#include "web/SessionTable.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::web;
using namespace std::chrono_literals;
using ardentia::test::TempDir;

namespace {

// Four failures for one name from one address at minutes 0 to 3 cause no wait, so five failures
// are needed; the fifth comes from a second address and still counts for the name.
TEST(LoginThrottle, CountsFailuresByNameAndByAddressApart) {
    LoginThrottle throttle;
    // A fixed time point instead of the real clock, so every step below falls at a known minute.
    const Clock::time_point t0{std::chrono::hours(1000)};
    for (int i = 0; i < 4; ++i)
        throttle.failed("alice", "192.0.2.1", t0 + std::chrono::minutes(i));
    EXPECT_FALSE(throttle.wait("alice", "192.0.2.1", t0 + 5min));
    // This is the name's fifth failure, and the first was at t0, so at t0 + 5min the wait is 15 −
    // 5 = 10 minutes, the 600 seconds expected, whatever address asks.
    throttle.failed("alice", "192.0.2.2", t0 + 5min);
    // Five for the name, from two addresses.
    EXPECT_EQ(throttle.wait("alice", "198.51.100.9", t0 + 5min), std::chrono::seconds(600));
    // The address has four failures, all made under the other name, and the new name has none, so
    // nothing waits yet.
    EXPECT_FALSE(throttle.wait("bob", "192.0.2.1", t0 + 5min)) << "four from this address";
    throttle.failed("bob", "192.0.2.1", t0 + 6min);
    // The address's fifth failure, made under a different name, now holds back a name that never
    // failed.
    EXPECT_TRUE(throttle.wait("carol", "192.0.2.1", t0 + 6min)) << "five from this address";

    // Free once the first failure is 15 minutes old; a right password clears only the name.
    EXPECT_FALSE(throttle.wait("alice", "198.51.100.9", t0 + 15min));
    // The address keeps its five failures at t0 + 7min, inside the 15 minutes, so any name from it
    // still waits while this name from another address does not.
    throttle.succeeded("bob");
    EXPECT_TRUE(throttle.wait("dave", "192.0.2.1", t0 + 7min));
    EXPECT_FALSE(throttle.wait("bob", "203.0.113.1", t0 + 7min));
}

// The listen address is allowed with its port and as localhost; the public URL's host is allowed
// with no port or 443, in any letter case.
TEST(HostCheck, TakesTheListenAddressAndThePublicAddressOnly) {
    const HostCheck loopback(*ParseListenAddress("127.0.0.1:8937"),
                             ParsePublicUrl("https://Console.Example.com/"), false);
    for (const char* host :
         {"127.0.0.1:8937", "localhost:8937", "console.example.com", "CONSOLE.example.com:443"})
        EXPECT_TRUE(loopback.hostAllowed(host)) << host;
    // Refused: no port on the listen address, another loopback address, the public host on the
    // listen port, an empty Host, IPv6 loopback for an IPv4 listener, and text after the port.
    for (const char* host : {"127.0.0.1", "127.0.0.2:8937", "console.example.com:8937",
                             "evil.example:8937", "", "[::1]:8937", "127.0.0.1:8937.evil"})
        EXPECT_FALSE(loopback.hostAllowed(host)) << host;
    // An Origin must match the scheme too: https for the public URL, http for the listen address.
    EXPECT_TRUE(loopback.originAllowed("https://console.example.com"));
    EXPECT_TRUE(loopback.originAllowed("http://127.0.0.1:8937"));
    EXPECT_FALSE(loopback.originAllowed("http://console.example.com"));
    EXPECT_FALSE(loopback.originAllowed("https://127.0.0.1:8937")) << "the server speaks HTTP";

    // Every interface: any address literal with the port, never a name.
    const HostCheck everywhere(*ParseListenAddress("0.0.0.0:443"), std::nullopt, true);
    EXPECT_TRUE(everywhere.hostAllowed("192.0.2.10"));
    EXPECT_TRUE(everywhere.hostAllowed("[2001:db8::5]:443"));
    EXPECT_FALSE(everywhere.hostAllowed("rebind.example"));
    EXPECT_FALSE(everywhere.hostAllowed("192.0.2.10:80"));
    EXPECT_TRUE(everywhere.originAllowed("https://192.0.2.10"));

    // A bracketed IPv6 listen address is matched in its bracketed form and as localhost.
    const HostCheck six(*ParseListenAddress("[::1]:9000"), std::nullopt, false);
    EXPECT_TRUE(six.hostAllowed("[::1]:9000"));
    EXPECT_TRUE(six.hostAllowed("localhost:9000"));
}

TEST(HttpMessage, QueriesAndCookiesAreReadAsSent) {
    // '+' and %20 both become spaces, the empty piece between "&&" is dropped, a key without '='
    // gets an empty value, and %E4%B8%AD is decoded byte by byte into UTF-8.
    const auto query = ParseQuery("q=a+b%20c&state=&&x=%E4%B8%AD&flag");
    ASSERT_TRUE(query);
    EXPECT_EQ(*query, (std::vector<std::pair<std::string, std::string>>{
                          {"q", "a b c"}, {"state", ""}, {"x", "中"}, {"flag", ""}}));
    // A cut-off escape or a non-hex digit fails the whole query, not just that pair.
    EXPECT_FALSE(ParseQuery("q=%4"));
    EXPECT_FALSE(ParseQuery("q=%g0"));
    EXPECT_EQ(CookieValue("a=1; ardentia_session=abc; b=2", kSessionCookie), "abc");
    // Cookie names must match whole: the longer name sharing the prefix is passed over, and the
    // quotes around the value are removed.
    EXPECT_EQ(CookieValue("ardentia_session_x=1;ardentia_session=\"q\"", kSessionCookie), "q");
    EXPECT_FALSE(CookieValue("xardentia_session=1", kSessionCookie));
}

// Each test gets a new site database file in its own temporary directory.
class AccessStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file is created first and then opened, so each test starts from the site schema
        // alone.
        CreateSiteDatabaseFile(file());
        database.open(file());
    }
    std::filesystem::path file() const { return dir / "SiteDB.dll"; }
    // Reads a table's creation SQL from sqlite_master, or "" when the table is missing; comparing
    // it shows whether a table was altered.
    std::string tableSql(const char* table) {
        auto& select = database.connection().cached("select sql from sqlite_master where name = ?");
        // The statement is cached and shared, so it is reset before binding and again afterwards
        // so the next user finds it idle.
        select.reset();
        select.bindText(1, table);
        std::string sql = select.step() ? std::string(select.columnText(0).value_or("")) : "";
        select.reset();
        return sql;
    }

    TempDir dir;
    SiteDatabase database;
};

TEST_F(AccessStoreTest, StoresHashesNeverPasswordsOrTokens) {
    // The siteinfo schema before any access data is written, compared again after the writes.
    const std::string before = tableSql("siteinfo");
    AccessStore access(database);
    EXPECT_EQ(access.userCount(), 0u);
    // userCount() gave 0 without creating the access tables.
    EXPECT_FALSE(access.hasTables()) << "nothing is made by reading";
    access.addUser("运维 ops", Role::Editor, "a long password");
    const NewToken token = access.addToken("backup", Role::Viewer, 7);
    EXPECT_EQ(tableSql("siteinfo"), before) << "siteinfo is never altered";

    std::string stored;
    // One row holding the user's password hash, a space, and the token hash; the subquery assumes
    // a single token.
    auto& select = database.connection().cached(
        "select password_hash || ' ' || (select token_hash from webtoken) from webuser");
    select.reset();
    ASSERT_TRUE(select.step());
    stored = std::string(*select.columnText(0));
    select.reset();
    // The password hash must start with the argon2id prefix at position 0.
    EXPECT_EQ(stored.rfind("$argon2id$v=19$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("a long password"), std::string::npos);
    EXPECT_EQ(stored.find(token.secret), std::string::npos);
    EXPECT_NE(stored.find(" "), std::string::npos);
    // 32 bytes of SHA-256 written as hex take 64 characters after the space.
    EXPECT_EQ(stored.size() - stored.find(' ') - 1, 64u) << "the token's SHA-256 in hex";

    EXPECT_TRUE(access.verifyLogin("运维 ops", "a long password"));
    // A password one character short fails, as does an unknown name.
    EXPECT_FALSE(access.verifyLogin("运维 ops", "a long passwor"));
    EXPECT_FALSE(access.verifyLogin("nobody", "a long password"));
    EXPECT_EQ(access.findToken(token.secret)->label, "backup");
    // A token missing its last character matches nothing.
    EXPECT_FALSE(access.findToken(token.secret.substr(0, token.secret.size() - 1)));

    // The list still reads the file as before.
    SiteDataset list(database);
    EXPECT_NO_THROW(list.RefreshSiteList());
}

TEST_F(AccessStoreTest, RefusesWhatWouldNotDo) {
    AccessStore access(database);
    struct Case {
        std::string name, password;
    };
    // The nine-character passwords are refused and a ten-character one is accepted below; the
    // Chinese password is far more than nine bytes yet refused, so characters are counted.
    for (const Case& c : std::vector<Case>{{"", "long enough pw"},
                                           {" lead", "long enough pw"},
                                           {"tab\tname", "long enough pw"},
                                           {std::string(65, 'n'), "long enough pw"},
                                           {"bad\xff", "long enough pw"},
                                           {"short", "九个字符的密码吗"},
                                           {"short", "123456789"}}) {
        EXPECT_THROW(access.addUser(c.name, Role::Viewer, c.password), AccessError)
            << c.name << " / " << c.password;
    }
    // None of the refused calls left a user behind.
    EXPECT_EQ(access.userCount(), 0u);
    access.addUser("十个字符的名字", Role::Viewer, "十个字符的密码正好了");
    try {
        // A second user with the same name is refused even with another role and password.
        access.addUser("十个字符的名字", Role::Admin, "another password");
        ADD_FAILURE() << "a second user of that name";
    } catch (const AccessError& e) {
        // zh() gives the Chinese message, with the name quoted in it.
        EXPECT_EQ(e.zh(), "用户“十个字符的名字”已存在");
    }
    // Zero days and one day over kMaxTokenDays are refused; an empty label is refused even with no
    // expiry.
    EXPECT_THROW(access.addToken("t", Role::Viewer, 0), AccessError);
    EXPECT_THROW(access.addToken("t", Role::Viewer, kMaxTokenDays + 1), AccessError);
    EXPECT_THROW(access.addToken("", Role::Viewer, std::nullopt), AccessError);
}

TEST_F(AccessStoreTest, APasswordChangeRaisesTheVersionSessionsAreCheckedAgainst) {
    AccessStore access(database);
    const UserRecord user = access.addUser("amy", Role::Admin, "first password");
    EXPECT_TRUE(access.setPassword("amy", "second password"));
    // The password change raises the version by exactly one.
    EXPECT_EQ(access.user("amy")->passwordVersion, user.passwordVersion + 1);
    EXPECT_FALSE(access.verifyLogin("amy", "first password"));
    EXPECT_TRUE(access.verifyLogin("amy", "second password"));
    // An unknown user gives false instead of an exception.
    EXPECT_FALSE(access.setPassword("nobody", "second password"));
    EXPECT_TRUE(access.setRole("amy", Role::Viewer));
    EXPECT_EQ(access.user("amy")->role, Role::Viewer);
    EXPECT_TRUE(access.deleteUser("amy"));
    // Deleting the same user a second time gives false.
    EXPECT_FALSE(access.deleteUser("amy"));
}

TEST_F(AccessStoreTest, ExpiredTokensAreNotFound) {
    Clock::time_point now = Clock::now();
    // The clock lambda captures now by reference, so moving now moves the store's time.
    AccessStore access(database, [&] { return now; });
    const NewToken token = access.addToken("day", Role::Editor, 1);
    now += std::chrono::hours(23);
    EXPECT_TRUE(access.findToken(token.secret));
    // At exactly 24 hours a one-day token is expired, so the end of its lifetime counts as
    // expired.
    now += std::chrono::hours(1);
    EXPECT_FALSE(access.findToken(token.secret));
    // An expired token is no longer found but stays in the list until it is revoked by id.
    EXPECT_EQ(access.tokens().size(), 1u) << "listed until revoked";
    EXPECT_TRUE(access.revokeToken(token.record.id));
    EXPECT_TRUE(access.tokens().empty());
}

TEST_F(AccessStoreTest, AFileThatIsNoSiteDatabaseGainsNoTables) {
    const auto other = dir / "other.db";
    { std::ofstream(other.string()); }
    auto connection = sqlite::Connection::openEmptyFile(other);
    connection->exec("create table something (x)");
    // Closes the connection before SiteDatabase opens the same file.
    connection.reset();
    SiteDatabase elsewhere;
    elsewhere.open(other);
    AccessStore access(elsewhere);
    // Adding a user to a file without the site schema throws instead of creating tables.
    EXPECT_THROW(access.addUser("amy", Role::Admin, "first password"), AccessError);
    EXPECT_FALSE(access.hasTables());
}

} // namespace
