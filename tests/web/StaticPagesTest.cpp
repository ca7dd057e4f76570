// The console's pages answered from their folder: only names of the folder's files, with their
// types; nothing outside it, whatever the path spells.
#include "tests/support/TempDir.h"
#include "web/StaticPages.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::web;

namespace {

class StaticPages : public testing::Test {
protected:
    // The fixture builds a page folder plus a file outside it that must never appear in an answer,
    // a .txt of a type not served, and a file three segments down.
    void SetUp() override {
        std::filesystem::create_directories(pages / "js");
        write(pages / "index.html", "<!doctype html><title>概览</title>");
        write(pages / "js" / "list.js", "export const x = 1;");
        write(pages / "notes.txt", "not a page type");
        write(dir.path() / "secret.html", "outside the folder");
        std::filesystem::create_directories(pages / "js" / "deep");
        write(pages / "js" / "deep" / "x.js", "three segments");
    }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // ServePage gives std::nullopt for a target it does not treat as a page, leaving it to other
    // routes.
    std::optional<HttpResponse> get(const std::string& target, const std::string& method = "GET") {
        HttpRequest request;
        request.method = method;
        request.target = target;
        return ServePage(pages, request);
    }

    test::TempDir dir{"ardentia-pages"};
    std::filesystem::path pages = dir.path() / "pages";
};

TEST_F(StaticPages, FilesOfTheFolderComeWithTheirTypes) {
    const auto index = get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "<!doctype html><title>概览</title>");
    EXPECT_EQ(index->header("Content-Type"), "text/html; charset=utf-8");
    // The query string is dropped before the file is looked up.
    const auto script = get("/js/list.js?v=2");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->header("Content-Type"), "text/javascript; charset=utf-8");
    // The API and the metrics are not pages.
    EXPECT_FALSE(get("/api/v1/sites"));
    EXPECT_FALSE(get("/metrics"));
}

TEST_F(StaticPages, NothingOutsideTheFolderOrOfAnotherKindIsServed) {
    // The targets spell escapes by dot segments, encoded dots, backslashes, a double slash and an
    // encoded NUL, plus a hidden name, folders, an unserved type, a missing file and a deeper
    // path.
    for (const char* target :
         {"/../secret.html", "/js/../../secret.html", "/%2e%2e/secret.html", "/.hidden.html",
          "/js/", "/js", "/notes.txt", "/missing.html", "//secret.html", "/js/deep/x.js",
          "/js\\..\\..\\secret.html", "/index.html%00.js"}) {
        const auto answer = get(target);
        // Each of these is answered here with a 404 rather than passed on.
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->status, 404) << target;
        EXPECT_EQ(answer->body.find("outside the folder"), std::string::npos) << target;
    }
    const auto posted = get("/index.html", "POST");
    ASSERT_TRUE(posted);
    // Only GET and HEAD are allowed; another method gets 405 with an Allow header.
    EXPECT_EQ(posted->status, 405);
    EXPECT_EQ(posted->header("Allow"), "GET, HEAD");
}

} // namespace
