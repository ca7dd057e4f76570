// korvane-cli's bulk paths timed as whole processes, the way a user or a scheduled job runs them:
// import of 100,000 sites into an empty site database (from a text file, a .csv and an .xlsx the
// program exported; goals 0.3 s, 0.3 s and 0.6 s), export of 65,535 checked sites (the most
// an .xls sheet holds) to .xls and to .xlsx, and `ip -` over 1,000,000 random addresses with
// JSON lines out. Goals on the reference machine (2 shared cores): 0.3 s, 0.15 s, 0.5 s and a
// million addresses a second. The in-process side of the same work is bench_import_export.
// `domain -` over 1,000,000 site addresses of the kinds users paste: at most 1 s.

#include "exchange/SiteExport.h"
#include "exchange/SiteImport.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "text/Gbk.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace ardentia;

constexpr int kImportLines = 100'000;
constexpr int kExportSites = 65'535;
constexpr int kAddresses = 1'000'000;

// ARDENTIA_BIN_DIR, else the bin folder beside this program's bench folder.
std::filesystem::path BinDir() {
    if (const char* bin = std::getenv("ARDENTIA_BIN_DIR"))
        return bin;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "bin";
}

// The inputs, made once: a list file like the ones users import, an empty database, a database
// of checked sites, a file of addresses.
struct Inputs {
    test::TempDir folder{"ardentia-bench-cli"};
    std::filesystem::path list = folder / "list.txt";
    std::filesystem::path empty = folder / "empty.dll";
    std::filesystem::path sites = folder / "sites.dll";
    std::filesystem::path addresses = folder / "addresses.txt";
    std::filesystem::path csv = folder / "list.csv";
    std::filesystem::path xlsx = folder / "list.xlsx";

    Inputs() {
        {
            std::ofstream out(list, std::ios::binary);
            const std::string chinese = Utf8ToGbk("示例网站");
            for (int i = 0; i < kImportLines; ++i) {
                if (i % 4 == 0)
                    out << chinese << i << "\r\n";
                else
                    out << "http://www" << i << ".example.com.cn/index.html\r\n";
            }
        }
        {
            std::ofstream out(csv, std::ios::binary);
            out << "\xEF\xBB\xBF网站名称,网站地址URL,备注\r\n";
            for (int i = 0; i < kImportLines; ++i)
                out << "示例网站" << i << ",http://www" << i
                    << ".example.com.cn/index.html,\"备注, " << i << "\"\r\n";
        }
        CreateSiteDatabaseFile(empty);
        CreateSiteDatabaseFile(sites);
        {
            // The list exported by the program: nine columns, the title row first.
            CreateSiteDatabaseFile(folder / "hundred.dll");
            SiteDatabase db;
            db.open(folder / "hundred.dll");
            SiteDataset listed(db);
            listed.RefreshSiteList();
            ImportSiteList(listed, db, list);
            ExportSiteTable(db, xlsx, DefaultExportColumns(), ExportFormat::Xlsx);
        }
        {
            SiteDatabase db;
            db.open(sites);
            SiteDataset listed(db);
            listed.RefreshSiteList();
            std::string lines;
            for (int i = 0; i < kExportSites; ++i)
                lines += "http://www" + std::to_string(i) + ".example.com.cn/\n";
            std::ofstream(folder / "sites.txt", std::ios::binary) << lines;
            ImportSiteList(listed, db, folder / "sites.txt");
            ScratchQuery(db).execute(
                "update siteinfo set state = '已经检查', checkdate = '2026-12-15 04:42:06', "
                "sponsor = '北京示例科技有限公司', licence_no = '京ICP备12345678号-1', "
                "is_register = '已备案', siteIP = '192.0.2.7', siteAddr = '中国(示例网络)', "
                "sitename = '示例网站' || id");
        }
        std::ofstream out(addresses, std::ios::binary);
        std::mt19937 random(20240601);
        for (int i = 0; i < kAddresses; ++i) {
            const std::uint32_t a = random();
            out << (a >> 24) << '.' << (a >> 16 & 0xFF) << '.' << (a >> 8 & 0xFF) << '.'
                << (a & 0xFF) << '\n';
        }
    }
};

Inputs& TheInputs() {
    static Inputs inputs;
    return inputs;
}

// The processor seconds the runs of korvane-cli took (user and system), beside the wall time
// the benchmark measures: on a shared machine the wall time also holds the waits for a core.
double g_childSeconds = 0;

void ReportChildCpu(benchmark::State& state) {
    state.counters["cpu_ms"] = benchmark::Counter(g_childSeconds * 1000 / state.iterations());
    g_childSeconds = 0;
}

// Runs korvane-cli with the arguments, standard input from in, output thrown away; false when
// it did not end with status 0.
bool Run(const std::vector<std::string>& args, const std::filesystem::path& in = "/dev/null") {
    std::vector<std::string> argv{(BinDir() / "korvane-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    g_childSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CliImport100k(benchmark::State& state, std::filesystem::path Inputs::*file) {
    Inputs& in = TheInputs();
    const auto db = in.folder / "import.dll";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(in.empty, db, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!Run({"--db", db.string(), "import", (in.*file).string()}))
            state.SkipWithError("korvane-cli import failed");
    }
    ReportChildCpu(state);
    state.SetItemsProcessed(state.iterations() * kImportLines);
}
BENCHMARK_CAPTURE(BM_CliImport100k, txt, &Inputs::list)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
BENCHMARK_CAPTURE(BM_CliImport100k, csv, &Inputs::csv)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
BENCHMARK_CAPTURE(BM_CliImport100k, xlsx, &Inputs::xlsx)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

void BM_CliExport65535(benchmark::State& state, const char* name) {
    Inputs& in = TheInputs();
    const auto out = in.folder / name;
    for (auto _ : state) {
        if (!Run({"--db", in.sites.string(), "export", out.string()}))
            state.SkipWithError("korvane-cli export failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
    ReportChildCpu(state);
    state.SetItemsProcessed(state.iterations() * kExportSites);
}
BENCHMARK_CAPTURE(BM_CliExport65535, xls, "sites.xls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);
BENCHMARK_CAPTURE(BM_CliExport65535, xlsx, "sites.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

void BM_CliIp1M(benchmark::State& state) {
    Inputs& in = TheInputs();
    const auto data = BinDir() / "QQWry.Dat";
    for (auto _ : state) {
        if (!Run({"--ipdb", data.string(), "ip", "-"}, in.addresses))
            state.SkipWithError("korvane-cli ip failed");
    }
    ReportChildCpu(state);
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_CliIp1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Site addresses as lists hold them: schemes, paths, ports, "www.", school and new top-level
// suffixes, a few Chinese names and IP literals; every registrable domain a different one.
const std::filesystem::path& SiteAddresses() {
    static test::TempDir folder{"ardentia-bench-domain"};
    static const std::filesystem::path file = [] {
        const std::filesystem::path path = folder / "sites.txt";
        std::ofstream out(path, std::ios::binary);
        std::mt19937 random(20261215);
        for (int i = 0; i < kAddresses; ++i) {
            const std::string n = std::to_string(i);
            switch (random() % 20) {
            case 0:
            case 1:
            case 2:
            case 3:
                out << "http://www.site" << n << ".com/index.html\n";
                break;
            case 4:
            case 5:
            case 6:
                out << "https://www.name" << n << ".com.cn/\n";
                break;
            case 7:
            case 8:
                out << "shop" << n << ".cn\n";
                break;
            case 9:
            case 10:
                out << "news.school" << n << ".edu.cn\n";
                break;
            case 11:
            case 12:
                out << "site" << n << ".net\n";
                break;
            case 13:
                out << "https://blog.example" << n << ".top:8443/a?b=c\n";
                break;
            case 14:
                out << "www.company" << n << ".org.cn\n";
                break;
            case 15:
                out << "bbs.forum" << n << ".gov.cn/\n";
                break;
            case 16:
                out << "WWW.EXAMPLE" << n << ".COM\n";
                break;
            case 17:
                out << "site" << n << ".example.co.uk\n";
                break;
            case 18:
                out << (i % 2 ? "www.示例" : "网站") << n << ".中国\n";
                break;
            default:
                out << "http://192.0." << (i >> 8 & 0xFF) << '.' << (i & 0xFF) << ":8080/\n";
                break;
            }
        }
        return path;
    }();
    return file;
}

void BM_CliDomain1M(benchmark::State& state) {
    const std::filesystem::path& addresses = SiteAddresses();
    for (auto _ : state) {
        if (!Run({"domain", "-"}, addresses))
            state.SkipWithError("korvane-cli domain failed");
    }
    ReportChildCpu(state);
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_CliDomain1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
