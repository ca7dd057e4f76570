// The site list through the console: pages filtered, searched, sorted; one site with its history;
// adding, editing and deleting under the list's rules and messages; import and export; the
// history, the summary, the metrics and the settings.
#include "settings/UserSettings.h"
#include "store/RunLog.h"
#include "store/SiteHistory.h"
#include "store/SiteSaveRules.h"
#include "store/Sqlite.h"
#include "tests/support/FileText.h"
#include "tests/web/ConsoleFixture.h"
#include "text/Gbk.h"

#include <thread>

using namespace ardentia;
using namespace ardentia::test;
using web::Role;

namespace {

// Five sites with different is_register values get ids 1 to 5 in this order; the last has no
// status and stays unchecked. They are written before the server starts.
class ConsoleSites : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        addSites({{"示例网", "http://www.example.com/", "已备案"},
                  {"Beta 资讯", "https://news.Example.cn/x", "未备案"},
                  {"审核站", "shenhe.example.org", "审核中"},
                  {"别的", "other.example.net", "已注销"},
                  {"新站", "new.example.com.cn", ""}});
        startServer();
    }

    // Every read goes through an API token and must answer 200; the viewer role is the default.
    nlohmann::json get(std::string_view target, Role role = Role::Viewer) {
        const HttpReply reply = asToken(role, "GET", target);
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
        return Json(reply);
    }

    // The names come back in the order of the page.
    std::vector<std::string> names(std::string_view target) {
        std::vector<std::string> found;
        const auto page = get(target);
        for (const auto& site : page["sites"])
            found.push_back(site["sitename"]);
        return found;
    }

    // Writes a history row (and the site's cells) as a check would.
    void storeResult(std::int64_t id, const std::string& at, const char* outcome,
                     const char* isRegister, bool changed, const char* licence = nullptr) {
        // Each call opens its own connection to the file, apart from the console's, as a separate
        // program would.
        SiteDatabase database;
        database.open(dbFile());
        HistoryEntry entry;
        entry.siteId = id;
        entry.checkedAt = at;
        entry.outcome = outcome;
        entry.isRegister = isRegister;
        if (licence)
            entry.licenceNo = licence;
        entry.changed = changed;
        entry.domain = "example.com";
        SiteHistory::Append(database, entry);
    }
};

TEST_F(ConsoleSites, PagesAreFilteredSearchedSortedAndCounted) {
    const auto all = get("/api/v1/sites");
    EXPECT_EQ(all["total"], 5);
    ASSERT_EQ(all["sites"].size(), 5u);
    const auto& first = all["sites"][0];
    // By default the page is in id order, so the first site is the first one added.
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["sitedesc"], "http://www.example.com/");
    EXPECT_EQ(first["is_register"], "已备案");
    EXPECT_EQ(first["domain"], "example.com");
    // A sponsor never set is null, not an empty string.
    EXPECT_TRUE(first["sponsor"].is_null());
    const std::vector<std::string> keys = {
        "id",         "sitename",    "siteurl",    "sitedesc",    "state",  "checkdate", "sponsor",
        "licence_no", "sitename_ba", "siteurl_ba", "is_register", "siteIP", "siteAddr",  "domain"};
    std::vector<std::string> shown;
    // ordered_json keeps the keys in the order they were sent, so the field order of a site object
    // is checked, not just its key set.
    const auto ordered =
        nlohmann::ordered_json::parse(asToken(Role::Viewer, "GET", "/api/v1/sites").body);
    for (const auto& [key, value] : ordered["sites"][0].items())
        shown.push_back(key);
    EXPECT_EQ(shown, keys);

    // Each state filter matches exactly one seeded is_register value; unchecked matches the site
    // without one.
    EXPECT_EQ(names("/api/v1/sites?state=filed"), (std::vector<std::string>{"示例网"}));
    EXPECT_EQ(names("/api/v1/sites?state=not_filed"), (std::vector<std::string>{"Beta 资讯"}));
    EXPECT_EQ(names("/api/v1/sites?state=under_review"), (std::vector<std::string>{"审核站"}));
    EXPECT_EQ(names("/api/v1/sites?state=other"), (std::vector<std::string>{"别的"}));
    EXPECT_EQ(names("/api/v1/sites?state=unchecked"), (std::vector<std::string>{"新站"}));
    // Name, address and sponsor, ASCII letters in any case; percent-encoded Chinese.
    EXPECT_EQ(names("/api/v1/sites?q=EXAMPLE.CN"), (std::vector<std::string>{"Beta 资讯"}));
    EXPECT_EQ(names("/api/v1/sites?q=beta"), (std::vector<std::string>{"Beta 资讯"}));
    EXPECT_EQ(names("/api/v1/sites?q=%E5%AE%A1%E6%A0%B8"), (std::vector<std::string>{"审核站"}));
    // A search and a state filter combine: a site must match both.
    EXPECT_EQ(names("/api/v1/sites?q=example&state=filed"), (std::vector<std::string>{"示例网"}));
    EXPECT_TRUE(names("/api/v1/sites?q=nowhere").empty());

    EXPECT_EQ(names("/api/v1/sites?sort=domain&order=desc"),
              (std::vector<std::string>{"审核站", "别的", "新站", "示例网", "Beta 资讯"}));
    EXPECT_EQ(names("/api/v1/sites?sort=is_register&limit=2"),
              (std::vector<std::string>{"新站", "审核站"}))
        << "no value first, then by the text's bytes";
    // Without sort the order is by id: descending, offset 1 skips id 5 and limit 2 gives ids 4 and
    // 3, while total still counts all five.
    const auto page = get("/api/v1/sites?order=desc&offset=1&limit=2");
    EXPECT_EQ(page["total"], 5);
    EXPECT_EQ(page["sites"][0]["id"], 4);
    EXPECT_EQ(page["sites"][1]["id"], 3);
    // total counts every match, not the page: all five match the search, and offset 3 leaves two.
    const auto filteredPage = get("/api/v1/sites?q=example&offset=3&limit=10");
    EXPECT_EQ(filteredPage["total"], 5);
    EXPECT_EQ(filteredPage["sites"].size(), 2u);

    // A limit of 0 or 1001, a negative offset, an unknown state, sort field or order, a changed
    // value that is not a flag and a broken percent escape each get 400 with an error field.
    for (const char* bad :
         {"/api/v1/sites?limit=1001", "/api/v1/sites?limit=0", "/api/v1/sites?offset=-1",
          "/api/v1/sites?state=gone", "/api/v1/sites?sort=password", "/api/v1/sites?order=up",
          "/api/v1/sites?changed=maybe", "/api/v1/sites?q=%zz"}) {
        const HttpReply reply = asToken(Role::Viewer, "GET", bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_TRUE(Json(reply).contains("error")) << bad;
    }
}

TEST_F(ConsoleSites, ChangedOnlyShowsTheSitesWhoseLastResultWasAChange) {
    // Site 1 never changed, and site 3's newer result is no change, so only site 2, whose newest
    // result was a change, should be listed.
    storeResult(1, "2026-01-01 00:00:00", "filed", "已备案", false);
    storeResult(2, "2026-01-01 00:00:01", "not_filed", "未备案", true);
    storeResult(3, "2026-01-01 00:00:02", "under_review", "审核中", true);
    storeResult(3, "2026-01-02 00:00:02", "under_review", "审核中", false);
    // Written by another connection: the list reads it once its snapshot is made again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> changed;
    // Polls every 50 ms for up to ten seconds until the list is not empty.
    while ((changed = names("/api/v1/sites?changed=1")).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(changed, (std::vector<std::string>{"Beta 资讯"}));
}

TEST_F(ConsoleSites, AChangeByAnotherProgramIsSeen) {
    // The new row is written through another connection, so the filed count reaches 2 only once
    // the console reads the file again; the loop polls for that.
    addSites({{"后来的", "later.example.cn", "已备案"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    nlohmann::json page;
    while ((page = get("/api/v1/sites?state=filed"))["total"] != 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(page["total"], 2);
}

TEST_F(ConsoleSites, ASiteComesWithItsHistoryNewestFirst) {
    storeResult(1, "2026-01-01 02:30:00", "not_filed", "未备案", false);
    storeResult(1, "2026-01-02 02:30:00", "filed", "已备案", true, "京ICP备00000001号");
    // Two results were stored for site 1; the newer must come first with its licence number.
    const auto site = get("/api/v1/sites/1");
    EXPECT_EQ(site["sitename"], "示例网");
    EXPECT_EQ(site["domain"], "example.com");
    ASSERT_EQ(site["history"].size(), 2u);
    EXPECT_EQ(site["history"][0]["checked_at"], "2026-01-02 02:30:00");
    EXPECT_EQ(site["history"][0]["changed"], true);
    EXPECT_EQ(site["history"][0]["licence_no"], "京ICP备00000001号");
    EXPECT_EQ(site["history"][1]["outcome"], "not_filed");
    // An unknown id and a non-numeric one both give 404.
    EXPECT_EQ(asToken(Role::Viewer, "GET", "/api/v1/sites/99").status, 404);
    EXPECT_EQ(asToken(Role::Viewer, "GET", "/api/v1/sites/abc").status, 404);
}

TEST_F(ConsoleSites, AddEditAndDeleteKeepTheListsRulesAndMessages) {
    // A new site takes the next id, 6, starts as not checked, gets its domain from the address and
    // a Location header pointing at it.
    HttpReply reply = asToken(Role::Editor, "POST", "/api/v1/sites",
                              R"({"sitename":"测试站","sitedesc":"https://www.test.com.cn/a"})");
    ASSERT_EQ(reply.status, 201) << reply.body;
    auto site = Json(reply);
    EXPECT_EQ(site["id"], 6);
    EXPECT_EQ(site["state"], std::string(kStateNotChecked));
    EXPECT_EQ(site["domain"], "test.com.cn");
    EXPECT_EQ(reply.header("location"), "/api/v1/sites/6");
    // Read back at once by whoever made it.
    EXPECT_EQ(get("/api/v1/sites?q=test.com.cn")["total"], 1);

    // An empty message means only the status is checked.
    struct Refusal {
        std::string method, target, body, message;
    };
    // Refused: a blank name, a missing or empty address, an unknown field, a name of the wrong
    // type, a body that is not JSON or not an object, a 256-character name and a PATCH with no
    // fields.
    const std::vector<Refusal> refusals = {
        {"POST", "/api/v1/sites", R"({"sitename":"  ","sitedesc":"a.cn"})",
         std::string(kSiteNameMissingMessage)},
        {"POST", "/api/v1/sites", R"({"sitename":"名"})", std::string(kSiteAddressMissingMessage)},
        {"PATCH", "/api/v1/sites/6", R"({"sitedesc":""})", std::string(kSiteAddressMissingMessage)},
        {"POST", "/api/v1/sites", R"({"sitename":"名","sitedesc":"a.cn","state":"x"})", ""},
        {"POST", "/api/v1/sites", R"({"sitename":5,"sitedesc":"a.cn"})", ""},
        {"POST", "/api/v1/sites", "not json", ""},
        {"POST", "/api/v1/sites", R"(["sitename"])", ""},
        {"POST", "/api/v1/sites",
         R"({"sitename":")" + std::string(256, 'x') + R"(","sitedesc":"a.cn"})", ""},
        {"PATCH", "/api/v1/sites/6", "{}", ""},
    };
    for (const Refusal& r : refusals) {
        reply = asToken(Role::Editor, r.method, r.target, r.body);
        EXPECT_EQ(reply.status, 400) << r.method << " " << r.body << ": " << reply.body;
        if (!r.message.empty()) {
            EXPECT_EQ(Json(reply)["error"], r.message);
        }
    }
    // The total is still 6, so none of the refused requests stored a row.
    EXPECT_EQ(get("/api/v1/sites")["total"], 6) << "nothing refused was stored";

    // A PATCH changes only the fields it names; the address stays.
    reply = asToken(Role::Editor, "PATCH", "/api/v1/sites/6", R"({"sitename":"改名站"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    site = Json(reply);
    EXPECT_EQ(site["sitename"], "改名站");
    EXPECT_EQ(site["sitedesc"], "https://www.test.com.cn/a");
    EXPECT_EQ(asToken(Role::Editor, "PATCH", "/api/v1/sites/77", R"({"sitename":"x"})").status,
              404);

    // A history row is stored first so the delete can be shown to remove it too.
    storeResult(6, "2026-01-01 00:00:00", "filed", "已备案", false);
    EXPECT_EQ(asToken(Role::Editor, "DELETE", "/api/v1/sites/6").status, 204);
    // A second delete of the same id finds nothing.
    EXPECT_EQ(asToken(Role::Editor, "DELETE", "/api/v1/sites/6").status, 404);
    EXPECT_EQ(get("/api/v1/sites")["total"], 5);
    EXPECT_TRUE(get("/api/v1/history")["history"].empty()) << "its history went with it";
}

TEST_F(ConsoleSites, ImportReadsTheFormatOfTheNameGivenAndCountsDuplicates) {
    // The file name goes in X-File-Name, and its extension picks the format the body is read in.
    const auto import = [&](std::string_view query, std::string_view name, std::string_view body) {
        return asToken(Role::Editor, "POST", "/api/v1/import" + std::string(query), body,
                       {{"X-File-Name", std::string(name)}});
    };
    // A text list is GBK, one site a line.
    const std::string text =
        Utf8ToGbk("中文站.example.cn\r\nwww.example.com\r\nthird.example.org\r\n");
    // A dry run only counts: one of the three lines is already in the list, nothing is added.
    HttpReply reply = import("?dry_run=1", "list.txt", text);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json(reply)["duplicates"], 1);
    EXPECT_EQ(Json(reply)["added"], 0);
    EXPECT_EQ(Json(reply)["sites"], 3);
    EXPECT_EQ(get("/api/v1/sites")["total"], 5) << "a dry run stores nothing";

    // skip_existing leaves the duplicate out, so two are added and one skipped, making seven
    // sites.
    reply = import("?skip_existing=1", "list.txt", text);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json(reply)["added"], 2);
    EXPECT_EQ(Json(reply)["skipped"], 1);
    EXPECT_EQ(names("/api/v1/sites?q=%E4%B8%AD%E6%96%87"),
              (std::vector<std::string>{"中文站.example.cn"}));

    // A .csv with a header, its name percent-encoded, a row without an address.
    reply = import("", "%E7%BD%91%E7%AB%99.csv",
                   "网站名称,网站地址\n甲,jia.example.cn\n乙,\n丙,jia.example.cn\n");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json(reply)["added"], 2) << "without skip_existing duplicates are added";
    EXPECT_EQ(Json(reply)["duplicates"], 1);
    EXPECT_EQ(Json(reply)["no_address"], 1);
    // Two added to the seven from the text import gives nine.
    EXPECT_EQ(get("/api/v1/sites")["total"], 9);

    // A broken workbook is refused whole, named as the user named it.
    reply = import("", "book.xlsx", "PK not really a zip");
    EXPECT_EQ(reply.status, 400);
    const std::string error = Json(reply)["error"];
    EXPECT_NE(error.find("book.xlsx"), std::string::npos) << error;
    EXPECT_EQ(error.find("ardentia-console"), std::string::npos) << error;
    // An empty file name and ".." are refused, and the total stays nine.
    EXPECT_EQ(import("", "", "a.cn").status, 400);
    EXPECT_EQ(import("", "..", "a.cn").status, 400);
    EXPECT_EQ(get("/api/v1/sites")["total"], 9);
}

TEST_F(ConsoleSites, AnImportTheListRefusesHalfWayStoresNothing) {
    {
        SiteDatabase database;
        database.open(dbFile());
        // Stands for any refusal of the database at one row (a full disk, a lock).
        database.connection().exec("create trigger refuse before insert on siteinfo "
                                   "when new.sitename = 'refused.example.cn' "
                                   "begin select raise(abort, 'refused'); end");
    }
    const HttpReply reply =
        asToken(Role::Editor, "POST", "/api/v1/import",
                "a.example.cn\nrefused.example.cn\nb.example.cn\n", {{"X-File-Name", "list.txt"}});
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(get("/api/v1/sites")["total"], 5);
    EXPECT_TRUE(names("/api/v1/sites?q=a.example.cn").empty());
    // And the console goes on: a later change is stored.
    EXPECT_EQ(
        asToken(Role::Editor, "POST", "/api/v1/sites", R"({"sitename":"x","sitedesc":"x.cn"})")
            .status,
        201);
}

TEST_F(ConsoleSites, ExportsAreTheFilesExportWrites) {
    // The workbook is a zip, so it starts with "PK", and it is sent as an attachment named
    // sites.xlsx.
    HttpReply reply = asToken(Role::Viewer, "GET", "/api/v1/export.xlsx");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.substr(0, 2), "PK");
    EXPECT_EQ(reply.header("content-type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"sites.xlsx\"");

    reply = asToken(Role::Viewer, "GET", "/api/v1/export.xls");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/vnd.ms-excel");
    ASSERT_GE(reply.body.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(reply.body[0]), 0x09) << "a BIFF BOF record";
    // The legacy workbook holds the site names GBK-encoded.
    EXPECT_NE(reply.body.find(Utf8ToGbk("示例网")), std::string::npos);
}

TEST_F(ConsoleSites, HistorySummaryAndMetricsTellOfTheLastRun) {
    // One result is stored before the run begins and three between Begin and End, one of them a
    // change.
    storeResult(1, "2025-12-31 02:30:00", "filed", "已备案", false);
    std::int64_t run = 0;
    {
        SiteDatabase database;
        database.open(dbFile());
        run = RunLog::Begin(database, "2026-01-01 02:30:00");
    }
    storeResult(1, "2026-01-01 02:30:01", "not_filed", "未备案", true);
    storeResult(2, "2026-01-01 02:30:02", "not_filed", "未备案", false);
    storeResult(3, "2026-01-01 02:30:03", "under_review", "审核中", false);
    {
        SiteDatabase database;
        database.open(dbFile());
        RunLog::End(database, run, RunEnding::Completed, "2026-01-01 02:31:00");
    }

    // changes=1 keeps only the one changed row, which belongs to site 1.
    const auto history = get("/api/v1/history?changes=1");
    ASSERT_EQ(history["history"].size(), 1u);
    EXPECT_EQ(history["history"][0]["id"], 1);
    // Without filters the newest row comes first.
    EXPECT_EQ(get("/api/v1/history")["history"][0]["checked_at"], "2026-01-01 02:30:03");
    EXPECT_EQ(get("/api/v1/history?since=2026-01-01&limit=2")["history"].size(), 2u);
    EXPECT_EQ(get("/api/v1/history?since=2026-01-02")["history"].size(), 0u);
    // since takes a date; other text gives 400.
    EXPECT_EQ(asToken(Role::Viewer, "GET", "/api/v1/history?since=yesterday").status, 400);

    // The list counts cover all five sites; the last_run counts cover only the three results
    // stored during the run.
    const auto summary = get("/api/v1/summary");
    EXPECT_EQ(summary["counts"]["filed"], 1);
    EXPECT_EQ(summary["counts"]["unchecked"], 1);
    EXPECT_EQ(summary["counts"]["total"], 5);
    const auto& last = summary["last_run"];
    EXPECT_EQ(last["started_at"], "2026-01-01 02:30:00");
    EXPECT_EQ(last["ended_at"], "2026-01-01 02:31:00");
    EXPECT_EQ(last["ending"], "completed");
    EXPECT_EQ(last["counts"]["checked"], 3);
    EXPECT_EQ(last["counts"]["not_filed"], 2);
    EXPECT_EQ(last["counts"]["changed"], 1);
    ASSERT_EQ(summary["changes"].size(), 1u);
    EXPECT_EQ(summary["changes"][0]["sitename"], "示例网");
    EXPECT_EQ(summary["changes"][0]["before"]["is_register"], "已备案");
    EXPECT_EQ(summary["changes"][0]["after"]["is_register"], "未备案");
    EXPECT_TRUE(summary["next_run"].is_null());

    // The duration is End minus Begin, 60 seconds with these times.
    const HttpReply metrics = asToken(Role::Viewer, "GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    for (const char* line :
         {"ardentia_sites{state=\"filed\"} 1\n", "ardentia_sites{state=\"other\"} 1\n",
          "ardentia_last_run_duration_seconds 60\n", "ardentia_last_run_running 0\n",
          "ardentia_last_run_sites{outcome=\"checked\"} 3\n",
          "ardentia_last_run_sites{outcome=\"changed\"} 1\n"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
}

TEST_F(ConsoleSites, SettingsAreCheckedAndSecretsNeverSentBack) {
    // The settings file is written after the server started, so the GET below shows that the
    // console reads it when asked.
    const auto file = dir / "config" / "Ardentia.ini";
    std::filesystem::create_directories(file.parent_path());
    WriteFileText(file, "[General]\nsmtp_password=hunter2hunter2\ndelay_ms=soon\n");

    HttpReply reply = asToken(Role::Admin, "GET", "/api/v1/settings");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("hunter2"), std::string::npos);
    auto body = Json(reply);
    // A secret is shown as "(set)"; the invalid delay_ms shows as "0" and is reported as one
    // problem, and web_listen shows its default.
    EXPECT_EQ(body["settings"]["smtp_password"], "(set)");
    EXPECT_EQ(body["settings"]["web_listen"], "127.0.0.1:8937");
    EXPECT_EQ(body["settings"]["delay_ms"], "0");
    EXPECT_EQ(body["problems"].size(), 1u) << "the bad delay_ms is named";

    // Sending "(set)" back keeps the stored secret, and values are taken both as JSON numbers and
    // as strings.
    reply = asToken(Role::Admin, "PUT", "/api/v1/settings",
                    R"j({"delay_ms": 1500, "smtp_password": "(set)", "web_session_hours": "8"})j");
    ASSERT_EQ(reply.status, 200) << reply.body;
    body = Json(reply);
    EXPECT_EQ(body["settings"]["delay_ms"], "1500");
    EXPECT_EQ(body["settings"]["web_session_hours"], "8");
    const std::string saved = ReadFileText(file);
    EXPECT_NE(saved.find("smtp_password=hunter2hunter2"), std::string::npos) << "kept";
    EXPECT_NE(saved.find("delay_ms=1500"), std::string::npos);

    // A parallel value outside 1 to 8 is refused with the list's own message; an unknown key and a
    // value of the wrong type are refused too, and the file keeps its last saved value.
    reply = asToken(Role::Admin, "PUT", "/api/v1/settings", R"({"parallel": 9})");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(Json(reply)["error"], "同时查询数“9”无效：请填写 1 到 8 之间的整数。");
    EXPECT_EQ(asToken(Role::Admin, "PUT", "/api/v1/settings", R"({"password": "x"})").status, 400);
    EXPECT_EQ(asToken(Role::Admin, "PUT", "/api/v1/settings", R"({"delay_ms": true})").status, 400);
    EXPECT_NE(ReadFileText(file).find("delay_ms=1500"), std::string::npos)
        << "nothing refused saved";

    // Testing notifications gives 400 while no channel is set.
    reply = asToken(Role::Admin, "POST", "/api/v1/notify/test", "");
    EXPECT_EQ(reply.status, 400) << "no channel is set";
}

} // namespace
