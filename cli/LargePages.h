#pragma once
// Memory for the bulk commands (import, export, ip of many addresses) in transparent huge pages:
// they touch tens of megabytes once, and where first touches are dear (one page fault per 4 KiB,
// slow under virtualisation) a 2 MiB page a fault is much cheaper.

namespace ardentia::cli {

// Call before the command allocates its bulk. Allocations of this process then come from one
// heap whose first kHugeHeapBytes are advised for huge pages; threads share that heap. Does
// nothing where the system has no transparent huge pages.
void UseLargePages();

} // namespace ardentia::cli
