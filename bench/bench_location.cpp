// TQQWry on the shipped QQWry.Dat over random addresses: the look-up alone, and the look-up with
// the fields the filing check uses, and the opening. Goals on one core: 2,000,000 FindEntry and
// 1,000,000 FindEntry + EntryFields a second; an opening well under 50 ms.

#include "location/untTQQWry.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ARDENTIA_BIN_DIR, else the bin folder beside this program's bench folder.
std::string DataFilePath() {
    if (const char* bin = std::getenv("ARDENTIA_BIN_DIR"))
        return std::string(bin) + "/QQWry.Dat";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "bin" /
            "QQWry.Dat")
        .string();
}

std::vector<std::string> RandomAddresses() {
    std::mt19937 random(20240601);
    std::vector<std::string> addresses;
    for (int i = 0; i < 1 << 16; ++i) {
        const std::uint32_t a = random();
        addresses.push_back(std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
                            std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF));
    }
    return addresses;
}

void BM_FindEntry(benchmark::State& state) {
    const ardentia::TQQWry reader(DataFilePath());
    const std::vector<std::string> addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.FindEntry(addresses[i++ & 0xFFFF]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindEntry);

void BM_FindEntryAndFields(benchmark::State& state) {
    const ardentia::TQQWry reader(DataFilePath());
    const std::vector<std::string> addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        // A fresh list per site, as the filing check does.
        std::vector<std::string> fields;
        reader.EntryFields(fields, reader.FindEntry(addresses[i++ & 0xFFFF]));
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindEntryAndFields);

// Opening reads the whole file (about 11 MB, from the page cache) and checks the whole index once.
void BM_Open(benchmark::State& state) {
    const std::string path = DataFilePath();
    for (auto _ : state) {
        const ardentia::TQQWry reader(path);
        benchmark::DoNotOptimize(reader.GetEntryCount());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

} // namespace
