#include "cli/LargePages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ardentia::cli {

namespace {

constexpr std::uintptr_t kHugePage = 2 << 20;
// Below this the heap's own growth serves as well.
constexpr std::size_t kLeastRoom = 8 * kHugePage;
// glibc's defaults, put back when the room cannot be had.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultMmapThreshold = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;

// The address space this process may still take under its limit; SIZE_MAX without one.
std::size_t AddressSpaceLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::size_t used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur) - used : 0;
}

} // namespace

std::size_t LargePageRoom(std::uintmax_t inputBytes) {
    const std::uintmax_t wanted =
        std::min<std::uintmax_t>(inputBytes, kMostRoom / kRoomPerInputByte) * kRoomPerInputByte;
    // Half of what is left stays for everything else: thread stacks, mapped files, libraries.
    std::size_t room =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), AddressSpaceLeft() / 2);
    room = std::min((room + kHugePage - 1) & ~(kHugePage - 1), kMostRoom);
    return room < kLeastRoom ? 0 : room;
}

std::size_t UseLargePages(std::uintmax_t inputBytes) {
    const std::size_t room = LargePageRoom(inputBytes);
    if (room == 0)
        return 0;
    // Everything from the main heap: large blocks, and the blocks of other threads, so that the
    // advice below covers them. The heap grows by the whole room at once and is not given back.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(room / 2));
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, static_cast<int>(room));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(room));
    const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // More than the heap has left: it grows by the room. (volatile: the pair must not be elided.)
    void* volatile block = std::malloc(kHugePage);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Later growth asks for what it needs only: a padded request that cannot be had would fail an
    // allocation that could.
    mallopt(M_TOP_PAD, kDefaultTopPad);
    // (The heap's free top, if any, counts towards the room.)
    if (end < start + room / 2) {
        // The room was refused (or the heap could not grow in place): memory as usual.
        mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
        mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
        return 0;
    }
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    return room;
}

} // namespace ardentia::cli
