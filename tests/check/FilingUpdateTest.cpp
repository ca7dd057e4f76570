// One registry answer into one site record: ApplyFilingResult directly, and QueryFilingRegistry
// against the stand-in.
#include "check/FilingUpdate.h"

#include "check/FilingQuery.h"
#include "store/CheckDate.h"
#include "tests/check/CheckFixture.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::test;
using standin::FiledPage;
using standin::NotFiledPage;

namespace {

// The tests expect every checkdate written through check() to equal this text, so the check time
// they run with is this fixed instant as CheckDateText renders it.
const std::string kCheckTime = CheckDateText(std::chrono::system_clock::from_time_t(1700000000));

// The columns the not-filed update leaves alone, as addSite wrote them.
void expectResultColumnsUntouched(const SiteValues& row) {
    // siteurl is checked here because a not-filed update keeps the stored URL, whereas a filed one
    // replaces it with the query domain.
    EXPECT_EQ(row.at(SiteColumn::sponsor), "旧主办单位");
    EXPECT_EQ(row.at(SiteColumn::licence_no), "旧许可证号");
    EXPECT_EQ(row.at(SiteColumn::sitename), "旧名称");
    EXPECT_EQ(row.at(SiteColumn::sitename_ba), "旧备案名称");
    EXPECT_EQ(row.at(SiteColumn::siteurl_ba), "old-ba.example");
    EXPECT_EQ(row.at(SiteColumn::siteurl), "old.example");
}

SiteAddress Site(std::string_view address) {
    // Parses the text the same way the checked code receives addresses, so cases can be written as
    // plain strings.
    return ReadSiteAddress(address);
}

} // namespace

class ApplyFilingResultTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        // The reader reads the fixture's data file; check() takes it to turn an IPv4 address into
        // the siteAddr text, and a null reader leaves siteAddr empty.
        reader = std::make_unique<TQQWry>(dataFile().string());
    }
    std::unique_ptr<TQQWry> reader;
};

// The second site's row is captured first and compared at the end to show the update touches only
// the given id.
TEST_F(ApplyFilingResultTest, AResultRowWritesAllElevenColumns) {
    const std::string id = addSite("www.filed.test");
    const std::string other = addSite("www.other.test");
    const auto before = stored(other);
    const auto page =
        FiledPage({"O'Brien 科技", "京ICP备12345678号", " 示例 ", "www.filed.test", "已备案"});

    const SiteResult result = ApplyFilingResult(check(reader.get()), id, Site("filed.test"), page);
    EXPECT_EQ(result.outcome, FilingOutcome::Filed);
    EXPECT_EQ(result.isRegister, "已备案");

    const auto row = stored(id);
    EXPECT_EQ(row.at(SiteColumn::state), "已经检查");
    EXPECT_EQ(row.at(SiteColumn::checkdate), kCheckTime);
    EXPECT_EQ(row.at(SiteColumn::sponsor), "O'Brien 科技");
    EXPECT_EQ(row.at(SiteColumn::licence_no), "京ICP备12345678号");
    // The third cell goes to both sitename and sitename_ba with its spaces kept, and the fourth
    // cell to siteurl_ba.
    EXPECT_EQ(row.at(SiteColumn::sitename), " 示例 ");
    EXPECT_EQ(row.at(SiteColumn::sitename_ba), " 示例 ");
    EXPECT_EQ(row.at(SiteColumn::siteurl_ba), "www.filed.test");
    EXPECT_EQ(row.at(SiteColumn::is_register), "已备案");
    EXPECT_EQ(row.at(SiteColumn::siteIP), "10.1.2.3");
    EXPECT_EQ(row.at(SiteColumn::siteAddr), "中国(测试网络)");
    EXPECT_EQ(row.at(SiteColumn::siteurl), "filed.test");
    EXPECT_EQ(row.at(SiteColumn::sitedesc), "www.filed.test");
    EXPECT_EQ(stored(other), before);
}

TEST_F(ApplyFilingResultTest, NoResultRowWritesTheNotFiledUpdateOnly) {
    // An empty page counts as a page without the result row; a new record is added on each pass so
    // the second pass does not see the first's writes.
    for (const std::string& page : {NotFiledPage(), std::string()}) {
        const std::string id = addSite("www.filed.test");
        const SiteResult result =
            ApplyFilingResult(check(reader.get()), id, Site("filed.test"), page);
        EXPECT_EQ(result.outcome, FilingOutcome::NotFiled);
        const auto row = stored(id);
        EXPECT_EQ(row.at(SiteColumn::state), "已经检查");
        EXPECT_EQ(row.at(SiteColumn::checkdate), kCheckTime);
        // Only state, checkdate, is_register and the two location columns change; the five result
        // columns keep what addSite wrote.
        EXPECT_EQ(row.at(SiteColumn::is_register), "未备案");
        EXPECT_EQ(row.at(SiteColumn::siteIP), "10.1.2.3");
        EXPECT_EQ(row.at(SiteColumn::siteAddr), "中国(测试网络)");
        expectResultColumnsUntouched(row);
    }
}

TEST_F(ApplyFilingResultTest, TheSitesOwnHostIsLocatedAndFailuresThereNeverStopTheUpdate) {
    // Each case gives the address to locate and the siteIP and siteAddr expected; a failure to
    // resolve or to locate leaves an empty string, but is_register is still written from the page.
    struct Case {
        std::string site, address, location;
        bool withReader = true;
    } cases[] = {
        {"noarea.test", "10.9.9.9", "测试国(无)"},
        {"www.filed.test", "10.9.1.1", "测试国(无)"},            // its own host, not its domain's
        {"http://10.1.2.3:8080/", "10.1.2.3", "中国(测试网络)"}, // an IPv4 literal as it stands
        {"[::1]", "", ""},                                       // no IPv4 address
        {"below.test", "0.0.0.5", ""}, // below the first entry of the data file
        {"unknown.test", "", ""},
        {"", "", ""},
        {"filed.test", "10.1.2.3", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        // The record's own address plays no part: only the SiteAddress passed in is located.
        const std::string id = addSite("x");
        // With no reader the address is still resolved and stored; only siteAddr stays empty, as
        // the last case expects.
        ApplyFilingResult(check(c.withReader ? reader.get() : nullptr), id, Site(c.site),
                          FiledPage({"A", "B", "C", "D", "审核中"}));
        const auto row = stored(id);
        EXPECT_EQ(row.at(SiteColumn::siteIP), c.address);
        EXPECT_EQ(row.at(SiteColumn::siteAddr), c.location);
        EXPECT_EQ(row.at(SiteColumn::is_register), "审核中");
    }
}

// Both the too-long licence and the closed connection must throw Error with the row exactly as
// before, so no column is written on its own.
TEST_F(ApplyFilingResultTest, AFailingStatementThrowsAndChangesNothing) {
    const std::string id = addSite("www.filed.test");
    const auto before = stored(id);
    // licence_no holds at most 255 characters.
    const auto tooLong = FiledPage({"A", std::string(256, '9'), "C", "D", "已备案"});
    EXPECT_THROW(ApplyFilingResult(check(reader.get()), id, Site("filed.test"), tooLong), Error);
    EXPECT_EQ(stored(id), before);

    // Once db is closed every later statement on it fails, even the not-filed update that writes
    // no result cells.
    db.close();
    EXPECT_THROW(ApplyFilingResult(check(reader.get()), id, Site("filed.test"), NotFiledPage()),
                 Error);
    EXPECT_EQ(stored(id), before);
}

// An id that matches no row is no error and writes nothing; the second id would match every row if
// pasted into the statement text, and the untouched row shows it is taken as one value.
TEST_F(ApplyFilingResultTest, AnIdThatIsGoneChangesNothingAndReportsNothing) {
    const std::string id = addSite("www.filed.test");
    const auto before = stored(id);
    EXPECT_NO_THROW(
        ApplyFilingResult(check(reader.get()), "999", Site("filed.test"), NotFiledPage()));
    EXPECT_NO_THROW(
        ApplyFilingResult(check(reader.get()), id + " or 1=1", Site("filed.test"), NotFiledPage()));
    EXPECT_EQ(stored(id), before);
}

class QueryFilingRegistryTest : public ApplyFilingResultTest {};

// Only a 200 answer makes the call return true. A 204 with an empty body returns false yet is
// applied as not filed; 404 and 500 answers are not applied even when their body holds a page; and
// a row the database refuses gives QueryFailed instead of an exception.
TEST_F(QueryFilingRegistryTest, AppliesTwoHundredsOnlyAndSaysTrueFor200Only) {
    standin::Behaviour filed = standin::FiledAnswer({"主办", "许可证", "名称", "网址", "已备案"});
    standin::Behaviour movedThenFiled = filed;
    movedThenFiled.redirects = {{302, true, true}};
    standin::Behaviour empty204;
    empty204.status = 204;
    standin::Behaviour error404 = standin::NotFiledAnswer();
    error404.status = 404;
    standin::Behaviour error500 = filed;
    error500.status = 500;
    standin::Behaviour tooLong =
        standin::FiledAnswer({"主办", std::string(300, 'x'), "名称", "网址", "已备案"});

    struct Case {
        const char* what;
        standin::Behaviour behaviour;
        bool result;
        FilingOutcome outcome;
    } cases[] = {
        {"200 with the result row", filed, true, FilingOutcome::Filed},
        {"200 without the result row", standin::NotFiledAnswer(), true, FilingOutcome::NotFiled},
        {"a redirect to another path and host, then the row", movedThenFiled, true,
         FilingOutcome::Filed},
        {"204 with an empty body", empty204, false, FilingOutcome::NotFiled},
        {"404", error404, false, FilingOutcome::QueryFailed},
        {"500", error500, false, FilingOutcome::QueryFailed},
        {"an update the database refuses", tooLong, false, FilingOutcome::QueryFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standin.setAnswer("filed.test", c.behaviour);
        const std::string id = addSite("www.filed.test");
        const auto before = stored(id);

        // result is filled through the pointer whatever the return value, so its outcome is
        // checked in every case.
        SiteResult result;
        EXPECT_EQ(QueryFilingRegistry(check(reader.get()), id, Site("filed.test"), &result),
                  c.result);
        EXPECT_EQ(result.outcome, c.outcome);
        const auto row = stored(id);
        switch (c.outcome) {
        case FilingOutcome::Filed:
            EXPECT_EQ(row.at(SiteColumn::is_register), "已备案");
            EXPECT_EQ(row.at(SiteColumn::sponsor), "主办");
            EXPECT_EQ(row.at(SiteColumn::siteurl), "filed.test");
            break;
        case FilingOutcome::NotFiled:
            EXPECT_EQ(row.at(SiteColumn::is_register), "未备案");
            EXPECT_EQ(row.at(SiteColumn::state), "已经检查");
            expectResultColumnsUntouched(row);
            break;
        // NotStored and NoDomain share the unchanged-row branch only so the switch covers every
        // enumerator; no case here expects them.
        case FilingOutcome::QueryFailed:
        case FilingOutcome::NotStored:
        case FilingOutcome::NoDomain:
            EXPECT_EQ(row, before);
            break;
        }
    }
}

// An empty address, an IPv4 literal and a bare com.cn give NoDomain: the registry gets no request
// at all, yet siteIP and siteAddr are still filled where an IPv4 address is known.
TEST_F(QueryFilingRegistryTest, AnAddressWithoutADomainIsNotAskedButLocated) {
    struct Case {
        std::string site, address, location;
    } cases[] = {
        {"", "", ""},
        {"http://10.1.2.3/", "10.1.2.3", "中国(测试网络)"},
        {"com.cn", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const std::string id = addSite(c.site);
        // expected is the stored row with only the two location columns replaced, so comparing the
        // whole row shows nothing else was written.
        auto expected = stored(id);
        expected[SiteColumn::siteIP] = c.address;
        expected[SiteColumn::siteAddr] = c.location;
        SiteResult result;
        EXPECT_FALSE(QueryFilingRegistry(check(reader.get()), id, Site(c.site), &result));
        EXPECT_EQ(result.outcome, FilingOutcome::NoDomain);
        // The filing cells, the state and the check date stay as they were.
        EXPECT_EQ(stored(id), expected);
    }
    EXPECT_EQ(standin.requestCount(), 0u);
}

TEST_F(QueryFilingRegistryTest, TheRegistryIsAskedTheQueryDomainAlone) {
    // The answer is keyed by the exact bytes the second request is expected to carry in its ym
    // field.
    const std::string chinese = "\xD0\xA1\xB6\xC8\xB2\xE2\xCA\xD4.\xD6\xD0\xB9\xFA";
    standin.setAnswer(chinese, standin::FiledAnswer({"主办", "许可证", "名称", "网址", "已备案"}));
    const std::string a = addSite("http://example.com?x=1&y=2");
    const std::string b = addSite("https://www.小度测试.中国:8443/index.html");
    EXPECT_TRUE(QueryFilingRegistry(check(reader.get()), a, Site("http://example.com?x=1&y=2")));
    EXPECT_TRUE(QueryFilingRegistry(check(reader.get()), b,
                                    Site("https://www.小度测试.中国:8443/index.html")));
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "cxfs=1&ym=example.com"); // no form keys from the address
    EXPECT_EQ(requests[1].body, "cxfs=1&ym=" + chinese);  // GBK, as the registry reads it
    // The record keeps the query domain in the program's own text form, with www and the port
    // dropped, though the request carried other bytes.
    EXPECT_EQ(stored(b).at(SiteColumn::siteurl), "小度测试.中国");
}

// RefusingPort gives a host that refuses connections; pointing registryHost at it makes the
// request fail, which must give QueryFailed and an unchanged row.
TEST_F(QueryFilingRegistryTest, AnUnreachableRegistryLeavesTheRecordAsItWas) {
    const std::string id = addSite("www.filed.test");
    const auto before = stored(id);
    FilingCheck unreachable = check(reader.get());
    const RefusingPort refusing;
    unreachable.registryHost = refusing.host();
    SiteResult result;
    EXPECT_FALSE(QueryFilingRegistry(unreachable, id, Site("filed.test"), &result));
    EXPECT_EQ(result.outcome, FilingOutcome::QueryFailed);
    EXPECT_EQ(stored(id), before);
}
