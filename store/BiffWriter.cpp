/*
 * Appends BIFF records to the byte string m_out, each a four-byte header (record type, then
 * payload length) followed by little-endian fields. bof must open the stream and eof close it.
 * Every cell record starts with row, column and a format word.
 */
#include "store/BiffWriter.h"

#include <bit>
#include <stdexcept>

namespace ardentia {

namespace {
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBlankFormat = 0x0017;
} // namespace

// Little-endian: the low byte goes first, so 0x0809 is written as 09 08.
void BiffWriter::word(std::uint16_t value) {
    m_out.push_back(static_cast<char>(value & 0xFF));
    m_out.push_back(static_cast<char>(value >> 8));
}

// Low word first, so the whole dword comes out little-endian.
void BiffWriter::dword(std::uint32_t value) {
    word(static_cast<std::uint16_t>(value & 0xFFFF));
    word(static_cast<std::uint16_t>(value >> 16));
}

void BiffWriter::header(std::uint16_t type, std::uint16_t length) {
    word(type);
    word(length);
}

void BiffWriter::bof() {
    header(kBof, 8);
    word(0x0000); // version
    word(0x0010); // worksheet
    word(0x0000);
    word(0x0000);
}

// The payload is row, column, format and length (8 bytes) plus the text: a 5-byte text gives
// length 13. The text is written as it is, with no encoding byte.
void BiffWriter::label(std::uint16_t row, std::uint16_t column, std::string_view text) {
    if (text.size() > kMaxLabelBytes)
        throw std::length_error("BIFF LABEL text too long");
    header(kLabel, static_cast<std::uint16_t>(8 + text.size()));
    word(row);
    word(column);
    word(0);
    word(static_cast<std::uint16_t>(text.size()));
    m_out.append(text);
}

// The value is checked before any byte is written, so a throw leaves m_out without half a record.
void BiffWriter::rk(std::uint16_t row, std::uint16_t column, std::int32_t value) {
    if (!fitsRk(value))
        throw std::range_error("BIFF RK value out of range");
    header(kRk, 10);
    word(row);
    word(column);
    word(0);
    // The integer in the upper 30 bits, flag 2 (integer, not divided by 100).
    dword(static_cast<std::uint32_t>(value) * 4u + 2u);
}

void BiffWriter::number(std::uint16_t row, std::uint16_t column, double value) {
    header(kNumber, 14);
    word(row);
    word(column);
    word(0);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    dword(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    dword(static_cast<std::uint32_t>(bits >> 32));
}

// Payload 6 holds row, column and the fixed format word kBlankFormat.
void BiffWriter::blank(std::uint16_t row, std::uint16_t column) {
    header(kBlank, 6);
    word(row);
    word(column);
    word(kBlankFormat);
}

void BiffWriter::eof() {
    header(kEof, 0);
}

} // namespace ardentia
