#pragma once
// The bare stream of Excel binary (BIFF) records that the list export writes: no compound
// document around it, all numbers little-endian, every cell with format index 0 but BLANK's.

#include <cstdint>
#include <string>
#include <string_view>

namespace ardentia {

class BiffWriter {
public:
    // The longest text one LABEL record holds: its 16-bit length covers 8 bytes of cell address
    // and format besides the text.
    static constexpr std::size_t kMaxLabelBytes = 0xFFFF - 8;

    // Records are appended to out.
    explicit BiffWriter(std::string& out) : m_out(out) {}

    void bof();
    // text: GBK bytes, at most kMaxLabelBytes (longer texts are the caller's to cut).
    void label(std::uint16_t row, std::uint16_t column, std::string_view text);
    // text: UTF-8, converted to GBK straight into the record and cut at a character boundary
    // when it is longer than kMaxLabelBytes.
    void labelUtf8(std::uint16_t row, std::uint16_t column, std::string_view utf8);
    // value: an integer that fitsRk.
    void rk(std::uint16_t row, std::uint16_t column, std::int32_t value);
    void number(std::uint16_t row, std::uint16_t column, double value);
    void blank(std::uint16_t row, std::uint16_t column);
    void eof();

    // Whether an RK record holds the integer: 30 bits with sign.
    static bool fitsRk(std::int64_t value) { return value >= -(1 << 29) && value < (1 << 29); }

private:
    std::string& m_out;
};

} // namespace ardentia
