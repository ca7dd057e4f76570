#pragma once
// Memory for the bulk commands (import, ip of many addresses) in transparent huge pages: they
// touch tens of megabytes once, and where first touches are dear (one page fault per 4 KiB, slow
// under virtualisation) a 2 MiB page a fault is much cheaper.

#include <cstddef>
#include <cstdint>

namespace ardentia::cli {

// The heap room for a command that works through inputBytes of input: kRoomPerInputByte a byte,
// rounded up to whole huge pages, at most kMostRoom, and at most half of what an address-space
// limit (ulimit -v) leaves; 0 when there is too little room for it to be worth it.
inline constexpr std::size_t kRoomPerInputByte = 16;
inline constexpr std::size_t kMostRoom = std::size_t{1} << 29;
std::size_t LargePageRoom(std::uintmax_t inputBytes);

// Call before the command allocates its bulk. The heap grows at once by LargePageRoom(inputBytes)
// of address room advised for huge pages, and allocations of this process (threads included)
// then come from that one heap. Where the room cannot be had (an address-space limit, strict
// overcommit) the heap stays as it was: memory is then taken as usual. Returns the room taken.
std::size_t UseLargePages(std::uintmax_t inputBytes);

} // namespace ardentia::cli
