/*
 * Encodes each BIFF record into the caller's string as a 16-bit record number, a 16-bit length of
 * the bytes that follow, then its fields, all little-endian through Fields. Fixed-size records are
 * built in a stack buffer and appended in one piece. labelUtf8 instead writes its header with zero
 * lengths, converts the text straight into the output, cuts it, and then patches both lengths in
 * place. Callers call bof first, then cell records, then eof; the writer itself does not check
 * this order.
 */
#include "exchange/BiffWriter.h"

#include "exchange/BiffRecords.h"
#include "text/Gbk.h"
#include "text/GbkCut.h"

#include <bit>
#include <stdexcept>

namespace ardentia {

namespace {
using namespace biff;
// The format index that BLANK records carry, unlike the 0 that every other cell record writes.
constexpr std::uint16_t kBlankFormat = 0x0017;
} // namespace

namespace {

// Little-endian fields of one record, gathered before they are appended in one piece.
template <std::size_t N> class Fields {
public:
    // Nothing checks m_size against N, so each caller's N must equal the bytes it writes: BLANK's
    // five words make 10.
    Fields& word(std::uint16_t value) {
        m_bytes[m_size++] = static_cast<char>(value & 0xFF);
        m_bytes[m_size++] = static_cast<char>(value >> 8);
        return *this;
    }
    // Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
    Fields& dword(std::uint32_t value) {
        return word(static_cast<std::uint16_t>(value & 0xFFFF))
            .word(static_cast<std::uint16_t>(value >> 16));
    }
    std::string_view bytes() const { return {m_bytes, m_size}; }

private:
    char m_bytes[N];
    std::size_t m_size = 0;
};

} // namespace

void BiffWriter::bof() {
    m_out.append(Fields<12>().word(kBof).word(8).word(0x0000).word(0x0010).word(0).word(0).bytes());
}

// The record length counts the 8 bytes of row, column, format and text length plus the text.
// kMaxLabelBytes keeps this within 16 bits: 65527 + 8 = 65535.
void BiffWriter::label(std::uint16_t row, std::uint16_t column, std::string_view text) {
    if (text.size() > kMaxLabelBytes)
        throw std::length_error("BIFF LABEL text too long");
    const auto size = static_cast<std::uint16_t>(text.size());
    m_out.append(Fields<12>()
                     .word(kLabel)
                     .word(static_cast<std::uint16_t>(8 + size))
                     .word(row)
                     .word(column)
                     .word(0)
                     .word(size)
                     .bytes());
    m_out.append(text);
}

void BiffWriter::labelUtf8(std::uint16_t row, std::uint16_t column, std::string_view utf8) {
    const std::size_t start = m_out.size();
    // The lengths 8 and 0 are placeholders that are overwritten below. start marks where the
    // record begins, so its text sits at start + 12.
    m_out.append(Fields<12>().word(kLabel).word(8).word(row).word(column).word(0).word(0).bytes());
    AppendUtf8AsGbk(m_out, utf8);
    const std::string_view text =
        CutGbkText(std::string_view(m_out).substr(start + 12), kMaxLabelBytes);
    m_out.resize(start + 12 + text.size());
    // The two lengths, now that the text's is known.
    const auto size = static_cast<std::uint16_t>(text.size());
    const std::uint16_t recordSize = static_cast<std::uint16_t>(8 + size);
    // Bytes 2–3 hold the record length and bytes 10–11 the text length, each low byte first, as
    // Fields writes them.
    m_out[start + 2] = static_cast<char>(recordSize & 0xFF);
    m_out[start + 3] = static_cast<char>(recordSize >> 8);
    m_out[start + 10] = static_cast<char>(size & 0xFF);
    m_out[start + 11] = static_cast<char>(size >> 8);
}

// The uint32 multiply wraps, so a negative value keeps its two's-complement bits shifted left by
// two. For example, -1 gives 0xFFFFFFFC + 2 = 0xFFFFFFFE, and 5 gives 22.
void BiffWriter::rk(std::uint16_t row, std::uint16_t column, std::int32_t value) {
    if (!fitsRk(value))
        throw std::range_error("BIFF RK value out of range");
    // The integer in the upper 30 bits, flag 2 (integer, not divided by 100).
    m_out.append(Fields<14>()
                     .word(kRk)
                     .word(10)
                     .word(row)
                     .word(column)
                     .word(0)
                     .dword(static_cast<std::uint32_t>(value) * 4u + 2u)
                     .bytes());
}

// The length 14 covers 6 bytes of row, column and format plus the 8 bytes of the double, whose bit
// pattern is written low 32 bits first.
void BiffWriter::number(std::uint16_t row, std::uint16_t column, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    m_out.append(Fields<18>()
                     .word(kNumber)
                     .word(14)
                     .word(row)
                     .word(column)
                     .word(0)
                     .dword(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu))
                     .dword(static_cast<std::uint32_t>(bits >> 32))
                     .bytes());
}

// The length 6 covers row, column and format; a BLANK has no value.
void BiffWriter::blank(std::uint16_t row, std::uint16_t column) {
    m_out.append(
        Fields<10>().word(kBlank).word(6).word(row).word(column).word(kBlankFormat).bytes());
}

void BiffWriter::eof() {
    // EOF has no body, so its length is 0.
    m_out.append(Fields<4>().word(kEof).word(0).bytes());
}

} // namespace ardentia
