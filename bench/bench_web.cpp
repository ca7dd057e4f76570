// The console's list under load: 100,000 sites, GET /api/v1/sites?limit=100 sorted and filtered,
// over 50 keep-alive connections on loopback. Goal: 200 requests a second answered with a p99 of
// at most 20 ms, the server's memory under 80 MB.
//
// The server runs in a process of its own (forked), so that its memory is its own: the figures
// are its resident size (VmRSS) and peak (VmHWM) after the load. The database is made in another
// child first, so that the server inherits none of that memory.

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "tests/web/HttpTestClient.h"
#include "web/AccessStore.h"
#include "web/Console.h"
#include "web/HttpServer.h"
#include "web/SiteCatalog.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ardentia;
using namespace std::chrono;

namespace {

constexpr int kSites = 100'000;
constexpr int kConnections = 50;

// 100,000 sites as a list looks after a check: a quarter of each state, sponsors and licences.
void MakeDatabase(const std::filesystem::path& file, std::string& token) {
    CreateSiteDatabaseFile(file);
    SiteDatabase database;
    database.open(file);
    database.ensureUpgradedSchema();
    SiteDataset list(database);
    list.RefreshSiteList();
    static const char* states[] = {"已备案", "未备案", "审核中", ""};
    const std::vector<SiteColumn> columns = {
        SiteColumn::sitename,  SiteColumn::siteurl, SiteColumn::sitedesc,   SiteColumn::state,
        SiteColumn::checkdate, SiteColumn::sponsor, SiteColumn::licence_no, SiteColumn::is_register,
        SiteColumn::siteIP,    SiteColumn::siteAddr};
    WriteGroup group(database);
    std::vector<std::string> texts;
    for (int start = 0; start < kSites; start += static_cast<int>(SiteDataset::kMaxStoredAtOnce)) {
        texts.clear();
        const int end = std::min(kSites, start + static_cast<int>(SiteDataset::kMaxStoredAtOnce));
        for (int i = start; i < end; ++i) {
            const std::string domain = "site" + std::to_string(i) + ".example.com";
            const char* status = states[i % 4];
            const bool checked = *status != '\0';
            texts.push_back("示例网站" + std::to_string(i));
            texts.push_back(domain);
            texts.push_back("http://www." + domain + "/");
            texts.push_back(checked ? "已经检查" : "尚未检测");
            char date[32];
            std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", 1 + i % 12,
                          1 + i % 28, i % 24, i % 60, (i * 7) % 60);
            texts.push_back(checked ? date : "");
            texts.push_back(checked ? "示例网络科技有限公司第" + std::to_string(i % 5000) + "分公司"
                                    : "");
            texts.push_back(checked ? "京ICP备" + std::to_string(10000000 + i) + "号-1" : "");
            texts.push_back(status);
            texts.push_back(checked ? "10." + std::to_string(i / 65536) + "." +
                                          std::to_string((i / 256) % 256) + "." +
                                          std::to_string(i % 256)
                                    : "");
            texts.push_back(checked ? "中国(示例网络)" : "");
        }
        // The empty texts are stored as they are: the list holds no NULLs to sort first.
        list.appendStored(columns, texts);
    }
    group.commit();
    web::AccessStore access(database);
    token = access.addToken("bench", web::Role::Editor, std::nullopt).secret;
}

long StatusKilobytes(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

struct Server {
    pid_t pid = -1;
    unsigned short port = 0;
};

// The console in a child process; it serves until SIGTERM.
Server StartServer(const std::filesystem::path& file) {
    int ports[2];
    if (::pipe(ports) != 0)
        std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ports[0]);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        web::ConsoleConfig config;
        config.database = file;
        config.settings = file.parent_path() / "Ardentia.ini";
        config.listen = *ParseListenAddress("127.0.0.1:0");
        web::Console console(config);
        web::HttpServer server(console, config.listen, std::nullopt);
        console.setListenPort(server.port());
        server.start();
        const unsigned short port = server.port();
        [[maybe_unused]] const auto written = ::write(ports[1], &port, sizeof port);
        int signal = 0;
        sigwait(&set, &signal);
        server.stop();
        ::_exit(0);
    }
    ::close(ports[1]);
    Server server{pid, 0};
    if (::read(ports[0], &server.port, sizeof server.port) != sizeof server.port)
        std::abort();
    ::close(ports[0]);
    return server;
}

void StopServer(const Server& server) {
    ::kill(server.pid, SIGTERM);
    int status = 0;
    ::waitpid(server.pid, &status, 0);
}

// The pages asked: sorted by several columns, filtered by state and a search, paged.
std::string Target(int i) {
    static const char* queries[] = {
        "state=filed&sort=sitename&order=desc",
        "state=not_filed&sort=checkdate",
        "q=site12&sort=domain",
        "q=%E5%88%86%E5%85%AC%E5%8F%B8&state=under_review&sort=licence_no&order=desc",
    };
    return "/api/v1/sites?limit=100&" + std::string(queries[i % 4]) +
           "&offset=" + std::to_string((i * 100) % 5000);
}

class WebBench {
public:
    WebBench() {
        // The database is made in a child, so that neither this process nor the server carries
        // the memory it took.
        int pipe_[2];
        if (::pipe(pipe_) != 0)
            std::abort();
        const pid_t maker = ::fork();
        if (maker == 0) {
            std::string token;
            MakeDatabase(m_dir / "SiteDB.dll", token);
            [[maybe_unused]] const auto written = ::write(pipe_[1], token.data(), token.size());
            ::_exit(0);
        }
        ::close(pipe_[1]);
        char buffer[128];
        const ssize_t got = ::read(pipe_[0], buffer, sizeof buffer);
        ::close(pipe_[0]);
        ::waitpid(maker, nullptr, 0);
        m_token.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        m_server = StartServer(m_dir / "SiteDB.dll");
        m_host = "127.0.0.1:" + std::to_string(m_server.port);
        // The first page reads the list; the first of each sort makes its order.
        test::HttpConnection warm(m_server.port);
        for (int i = 0; i < 4; ++i) {
            warm.send(request(Target(i)));
            if (warm.read().status != 200)
                std::abort();
        }
    }
    ~WebBench() { StopServer(m_server); }

    std::string request(const std::string& target) const {
        return "GET " + target + " HTTP/1.1\r\nHost: " + m_host + "\r\nAuthorization: Bearer " +
               m_token + "\r\n\r\n";
    }

    // 50 connections; each sends its next request at its own even pace (perSecond in all), or
    // as fast as answers come when perSecond is 0. Returns every latency in microseconds.
    std::vector<long> load(double perSecond, seconds length, std::atomic<int>& failures) {
        std::vector<std::vector<long>> latencies(kConnections);
        std::vector<std::thread> clients;
        const auto start = steady_clock::now() + milliseconds(100);
        for (int c = 0; c < kConnections; ++c)
            clients.emplace_back([&, c] {
                test::HttpConnection connection(m_server.port);
                const auto interval = perSecond > 0 ? duration<double>(kConnections / perSecond)
                                                    : duration<double>(0);
                auto next =
                    start + duration_cast<steady_clock::duration>(interval * c / kConnections);
                for (int i = c;; i += kConnections) {
                    if (perSecond > 0)
                        std::this_thread::sleep_until(next);
                    const auto sent = steady_clock::now();
                    if (sent - start > length)
                        break;
                    connection.send(request(Target(i)));
                    const test::HttpReply reply = connection.read();
                    latencies[c].push_back(
                        duration_cast<microseconds>(steady_clock::now() - sent).count());
                    if (reply.status != 200)
                        ++failures;
                    next += duration_cast<steady_clock::duration>(interval);
                }
            });
        for (std::thread& client : clients)
            client.join();
        std::vector<long> all;
        for (const auto& each : latencies)
            all.insert(all.end(), each.begin(), each.end());
        std::sort(all.begin(), all.end());
        return all;
    }

    pid_t serverPid() const { return m_server.pid; }
    unsigned short port() const { return m_server.port; }
    const std::string& host() const { return m_host; }
    const std::string& token() const { return m_token; }

private:
    test::TempDir m_dir{"ardentia-bench-web"};
    std::string m_token;
    Server m_server;
    std::string m_host;
};

double Percentile(const std::vector<long>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[at]) / 1000.0;
}

void Report(benchmark::State& state, const std::vector<long>& latencies, seconds length,
            int failures, pid_t server) {
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["per_second"] =
        static_cast<double>(latencies.size()) / static_cast<double>(length.count());
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] =
        latencies.empty() ? 0 : static_cast<double>(latencies.back()) / 1000.0;
    state.counters["failures"] = failures;
    state.counters["server_rss_mb"] =
        static_cast<double>(StatusKilobytes(server, "VmRSS:")) / 1024.0;
    state.counters["server_peak_mb"] =
        static_cast<double>(StatusKilobytes(server, "VmHWM:")) / 1024.0;
}

// The goal's load: 200 requests a second for 20 s.
void BM_SitesPageAt200PerSecond(benchmark::State& state) {
    WebBench bench;
    constexpr seconds kLength{20};
    std::vector<long> latencies;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        const auto began = steady_clock::now();
        latencies = bench.load(200, kLength, failures);
        state.SetIterationTime(duration<double>(steady_clock::now() - began).count());
    }
    Report(state, latencies, kLength, failures, bench.serverPid());
}
BENCHMARK(BM_SitesPageAt200PerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// As fast as the answers come: what the server can do at most.
void BM_SitesPageFlatOut(benchmark::State& state) {
    WebBench bench;
    constexpr seconds kLength{10};
    std::vector<long> latencies;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        const auto began = steady_clock::now();
        latencies = bench.load(0, kLength, failures);
        state.SetIterationTime(duration<double>(steady_clock::now() - began).count());
    }
    Report(state, latencies, kLength, failures, bench.serverPid());
}
BENCHMARK(BM_SitesPageFlatOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A change made through the console on a list of 100,000 sites: the list is read for the change
// under its rules, and the snapshot made again before the answer, so that its maker reads it.
void BM_AddSiteThroughTheConsole(benchmark::State& state) {
    WebBench bench;
    test::HttpConnection connection(bench.port());
    int i = 0;
    for (auto _ : state) {
        const std::string body =
            R"({"sitename":"新站","sitedesc":"new)" + std::to_string(i++) + R"(.example.cn"})";
        connection.send("POST /api/v1/sites HTTP/1.1\r\nHost: " + bench.host() +
                        "\r\nAuthorization: Bearer " + bench.token() +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        if (connection.read().status != 201)
            state.SkipWithError("the site was not added");
    }
}
BENCHMARK(BM_AddSiteThroughTheConsole)->Iterations(10)->Unit(benchmark::kMillisecond);

// The page alone, without HTTP: the catalog's filter, sort and page over 100,000 sites.
void BM_SelectSitesPage(benchmark::State& state) {
    test::TempDir dir{"ardentia-bench-web"};
    std::string token;
    MakeDatabase(dir / "SiteDB.dll", token);
    SiteDatabase database;
    database.open(dir / "SiteDB.dll");
    const auto snapshot = web::SiteSnapshot::build(database, nullptr);
    const std::vector<web::SiteQuery> queries = {
        {"", web::FilingState::Filed, false, web::CatalogColumnNamed("sitename"), true, 0, 100},
        {"", web::FilingState::NotFiled, false, web::CatalogColumnNamed("checkdate"), false, 0,
         100},
        {"site12", std::nullopt, false, web::CatalogColumnNamed("domain"), false, 0, 100},
        {"分公司", web::FilingState::UnderReview, false, web::CatalogColumnNamed("licence_no"),
         true, 0, 100},
    };
    const web::SiteQuery& query = queries[static_cast<std::size_t>(state.range(0))];
    web::SelectSites(*snapshot, query); // makes the sort's order
    for (auto _ : state)
        benchmark::DoNotOptimize(web::SelectSites(*snapshot, query).total);
}
BENCHMARK(BM_SelectSitesPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Reading the list into a new snapshot, as after any change to the file: the first time (every
// query domain derived) and again (the domains taken over, the sort orders made again).
void BM_BuildSnapshot(benchmark::State& state) {
    test::TempDir dir{"ardentia-bench-web"};
    std::string token;
    MakeDatabase(dir / "SiteDB.dll", token);
    SiteDatabase database;
    database.open(dir / "SiteDB.dll");
    const auto first = web::SiteSnapshot::build(database, nullptr);
    first->order(web::CatalogColumnNamed("sitename"));
    first->order(web::CatalogColumnNamed("checkdate"));
    for (auto _ : state) {
        const auto again =
            web::SiteSnapshot::build(database, state.range(0) ? first.get() : nullptr);
        benchmark::DoNotOptimize(again->size());
    }
}
BENCHMARK(BM_BuildSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
