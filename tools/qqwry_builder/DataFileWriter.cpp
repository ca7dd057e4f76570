/*
 * Builds a data file in memory: an 8-byte header placeholder, then pieces appended in call order,
 * each returning its offset for later redirects, records and index entries. Offsets must fit in 24
 * bits, and Finish() writes the header's two index offsets and then one 7-byte entry per AddEntry
 * call.
 */
#include "DataFileWriter.h"

namespace ardentia::tools {

namespace {

// Little-endian: 0x010203 with a width of 3 gives the bytes 03 02 01; higher bytes are dropped.
void PutLe(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string Text(std::string_view bytes) {
    // A NUL inside the text would end it early when the file is read.
    if (bytes.find('\0') != std::string_view::npos)
        throw BuildError("a text holds a NUL byte");
    std::string text(bytes);
    text += '\0';
    return text;
}

std::string Redirect(std::uint8_t kind, std::uint32_t offset) {
    if (offset >= kOffsetReach)
        throw BuildError("redirect offset " + std::to_string(offset) + " is beyond 24 bits");
    std::string bytes(1, static_cast<char>(kind));
    PutLe(bytes, offset, 3);
    return bytes;
}

std::uint32_t DataFileWriter::AddBytes(std::string_view bytes) {
    // m_data includes the 8-byte header, so all pieces together must end by 16 MiB.
    if (m_data.size() + bytes.size() > kOffsetReach)
        throw BuildError("records and texts would pass the first 16 MiB, the reach of the "
                         "file's 24-bit offsets");
    const std::uint32_t offset = Offset();
    m_data.append(bytes);
    return offset;
}

std::uint32_t DataFileWriter::AddRecord(std::uint32_t end, std::string_view location) {
    std::string record;
    PutLe(record, end, 4);
    record.append(location);
    return AddBytes(record);
}

void DataFileWriter::AddEntry(std::uint32_t start, std::uint32_t record) {
    if (record >= kOffsetReach)
        throw BuildError("record offset " + std::to_string(record) + " is beyond 24 bits");
    m_entries.emplace_back(start, record);
}

std::string DataFileWriter::Finish() const {
    if (m_entries.empty())
        throw BuildError("a data file needs at least one entry");
    // The header's offsets are signed 32-bit numbers.
    const std::uint64_t first = m_data.size();
    // Each entry takes 7 bytes, 4 for the start and 3 for the record: 100 bytes of data and 3
    // entries give 100 and 114.
    const std::uint64_t last = first + 7 * (m_entries.size() - 1);
    if (last > 0x7FFFFFFF)
        throw BuildError("the index would lie beyond the 2 GiB the header can point to");

    std::string file;
    file.reserve(m_data.size() + 7 * m_entries.size());
    PutLe(file, static_cast<std::uint32_t>(first), 4);
    PutLe(file, static_cast<std::uint32_t>(last), 4);
    // Copies m_data from offset 8, so the placeholder header is left out and the real header goes
    // in its place.
    file.append(m_data, 8);
    for (const auto& [start, record] : m_entries) {
        PutLe(file, start, 4);
        PutLe(file, record, 3);
    }
    return file;
}

} // namespace ardentia::tools
