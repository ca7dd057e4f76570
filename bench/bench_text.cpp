// Cost of the conversions every imported line and every stored cell goes through.
#include "check/SiteAddress.h"
#include "text/Gbk.h"

#include <benchmark/benchmark.h>

// Each iteration converts the same mixed text to GBK and back to UTF-8.
static void BM_GbkRoundTrip(benchmark::State& state) {
    const std::string utf8 = "北京市某某科技有限公司 www.example.com.cn 京ICP备12345678号";
    for (auto _ : state)
        benchmark::DoNotOptimize(ardentia::GbkToUtf8(ardentia::Utf8ToGbk(utf8)));
}
BENCHMARK(BM_GbkRoundTrip);

// BENCHMARK_CAPTURE passes the address as an extra argument, giving one benchmark per address
// form: plain ASCII, Chinese labels, and an IPv4 address with a port.
static void BM_ReadSiteAddress(benchmark::State& state, const char* address) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ardentia::ReadSiteAddress(address));
}
BENCHMARK_CAPTURE(BM_ReadSiteAddress, ascii, "http://www.bbs.example.com.cn/index.html");
BENCHMARK_CAPTURE(BM_ReadSiteAddress, chinese, "https://www.小度测试.中国/");
BENCHMARK_CAPTURE(BM_ReadSiteAddress, ipv4, "http://192.0.2.7:8080/");
