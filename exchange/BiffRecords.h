#pragma once
// The numbers of the BIFF8 records that the sheet writer writes and the bare-stream reader reads.

#include <cstdint>

namespace ardentia::biff {

inline constexpr std::uint16_t kBof = 0x0809; // BIFF8's beginning of a stream
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kFilePass = 0x002F; // the stream is encrypted
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kBlank = 0x0201;

} // namespace ardentia::biff
