#include "cli/LargePages.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ardentia::cli {

namespace {
// Virtual room only: pages are backed when first touched.
constexpr std::size_t kHugeHeapBytes = std::size_t{1} << 29;
constexpr std::uintptr_t kHugePage = 2 << 20;
} // namespace

void UseLargePages() {
    // Everything from the main heap: large blocks, and the blocks of other threads, so that the
    // advice below covers them. The heap grows by the whole room at once and is not given back.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugeHeapBytes / 2));
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, static_cast<int>(kHugeHeapBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHugeHeapBytes));
    const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // More than the heap has left: it grows by the room. (volatile: the pair must not be elided.)
    void* volatile block = std::malloc(kHugePage);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace ardentia::cli
