// libFuzzer target: bytes off the wire, read by the server's HTTP parser with its limits, then
// handled by the console (Host and Origin, login, CSRF, roles, routes, handlers) on a small site
// database of its own. Every answer must carry the security headers, and nothing may crash.
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "store/Sqlite.h"
#include "web/AccessStore.h"
#include "web/Console.h"
#include "web/Secrets.h"

#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace http = boost::beast::http;
using namespace ardentia;

namespace {

// A fresh database (three sites, an admin, a token per role with a secret the dictionary knows)
// and a console on it; made again now and then, so that what the inputs add does not pile up.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/ardentia-fuzz-console-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        m_dir = pattern;
        const auto file = m_dir / "SiteDB.dll";
        CreateSiteDatabaseFile(file);
        {
            SiteDatabase database;
            database.open(file);
            database.ensureUpgradedSchema();
            SiteDataset list(database);
            list.RefreshSiteList();
            for (const char* address : {"http://www.example.com/", "example.cn", "192.0.2.1"}) {
                list.append();
                list.setFieldText(SiteColumn::sitename, address);
                list.setFieldText(SiteColumn::sitedesc, address);
                list.post();
            }
            web::AccessStore access(database);
            access.ensureTables();
            for (const char* role : {"viewer", "editor", "admin"})
                database.connection().run(
                    "insert into webtoken (label, role, token_hash, created_at) values (?, ?, ?, "
                    "0)",
                    {SqlValue(role), SqlValue(role),
                     SqlValue(web::Sha256Hex(std::string("ardt_fuzz") + role))});
        }
        web::ConsoleConfig config;
        config.database = file;
        // A settings file that can never be written: an input that sets an alert channel and then
        // asks for a test notification would otherwise send it off this machine.
        config.settings = "/proc/self/ardentia-settings-none/Ardentia.ini";
        config.listen = *ParseListenAddress("127.0.0.1:8937");
        console = std::make_unique<web::Console>(config);
    }
    ~Fixture() {
        console.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::unique_ptr<web::Console> console;

private:
    std::filesystem::path m_dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<Fixture> fixture;
    static unsigned runs = 0;
    if (!fixture || ++runs % 2000 == 0) {
        fixture.reset();
        fixture = std::make_unique<Fixture>();
    }

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(web::kMaxHeaderBytes));
    parser.body_limit(web::kMaxBodyBytes);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!ec && !parser.is_done())
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return 0;

    auto message = parser.release();
    web::HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
        std::string name(field.name_string());
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.peer = "127.0.0.1";

    const web::HttpResponse response = fixture->console->handle(std::move(request));
    if (!response.header("Content-Security-Policy") || !response.header("X-Content-Type-Options") ||
        !response.header("Referrer-Policy") || response.status < 200 || response.status > 599)
        std::abort();
    for (const auto& [name, value] : response.headers)
        if (name.rfind("Access-Control-", 0) == 0)
            std::abort();
    return 0;
}
