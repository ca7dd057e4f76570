// Cost of the conversions every imported line and every stored cell goes through.
#include "check/QueryDomain.h"
#include "text/Gbk.h"

#include <benchmark/benchmark.h>

static void BM_GbkRoundTrip(benchmark::State& state) {
    const std::string utf8 = "北京市某某科技有限公司 www.example.com.cn 京ICP备12345678号";
    for (auto _ : state)
        benchmark::DoNotOptimize(ardentia::GbkToUtf8(ardentia::Utf8ToGbk(utf8)));
}
BENCHMARK(BM_GbkRoundTrip);

static void BM_DeriveQueryDomain(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ardentia::DeriveQueryDomain("http://www.bbs.example.com.cn/index.html"));
}
BENCHMARK(BM_DeriveQueryDomain);
