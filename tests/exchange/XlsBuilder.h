#pragma once
// Small .xls files for the import's tests, built record by record.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia::test {

// What a worksheet's DIMENSION record says it spans (one past the last row and column).
struct XlsClaim {
    std::uint32_t rows;
    std::uint16_t columns;
};

// Little-endian fields appended to a byte string.
inline void Put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// UTF-16LE of a UTF-8 text of characters below U+10000.
inline std::string Utf16(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        unsigned c = b;
        std::size_t length = 1;
        if (b >= 0xE0) {
            c = (b & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
            length = 3;
        } else if (b >= 0xC0) {
            c = (b & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
            length = 2;
        }
        Put16(out, c);
        i += length;
    }
    return out;
}

inline void Record(std::string& out, unsigned type, const std::string& data) {
    Put16(out, type);
    Put16(out, static_cast<unsigned>(data.size()));
    out += data;
}

// A BIFF8 workbook as spreadsheet programs write it, in its compound document: a shared string
// table, one worksheet "列表" (and a second one that must not be read) whose cells are LABELSSTs.
// A claim puts other rows and columns into each worksheet's DIMENSION record than it holds.
inline std::string CompoundXls(const std::vector<std::vector<std::string>>& cells, bool encrypted = false,
                        std::optional<XlsClaim> claim = std::nullopt) {
    std::vector<std::string> strings;
    for (const auto& row : cells)
        strings.insert(strings.end(), row.begin(), row.end());
    const auto bof = [](unsigned kind) {
        std::string data;
        Put16(data, 0x0600);
        Put16(data, kind);
        Put16(data, 0x0DBB);
        Put16(data, 0x07CC);
        Put32(data, 0);
        Put32(data, 0x06);
        return data;
    };
    const auto sheetStream = [&](bool withCells) {
        std::string sheet;
        Record(sheet, 0x0809, bof(0x0010));
        std::string dimensions;
        Put32(dimensions, 0);
        Put32(dimensions, claim                 ? claim->rows
                          : withCells ? static_cast<std::uint32_t>(cells.size())
                                      : 0);
        Put16(dimensions, 0);
        Put16(dimensions, claim ? claim->columns : withCells ? 2 : 0);
        Put16(dimensions, 0);
        Record(sheet, 0x0200, dimensions);
        std::uint32_t index = 0;
        for (std::size_t r = 0; withCells && r < cells.size(); ++r) {
            for (std::size_t c = 0; c < cells[r].size(); ++c) {
                std::string label;
                Put16(label, static_cast<unsigned>(r));
                Put16(label, static_cast<unsigned>(c));
                Put16(label, 15);
                Put32(label, index++);
                Record(sheet, 0x00FD, label);
            }
        }
        Record(sheet, 0x000A, "");
        return sheet;
    };
    std::string sst;
    Put32(sst, static_cast<std::uint32_t>(strings.size()));
    Put32(sst, static_cast<std::uint32_t>(strings.size()));
    for (const std::string& text : strings) {
        const std::string wide = Utf16(text);
        Put16(sst, static_cast<unsigned>(wide.size() / 2));
        sst += '\x01';
        sst += wide;
    }
    // The globals, with the sheets' offsets left to fill in.
    std::string globals;
    Record(globals, 0x0809, bof(0x0005));
    if (encrypted) // RC4 encryption, its header left empty
        Record(globals, 0x002F, std::string("\x01\x00\x01\x00\x01\x00", 6) + std::string(48, '\0'));
    std::string codepage;
    Put16(codepage, 1200);
    Record(globals, 0x0042, codepage);
    for (int i = 0; i < 16; ++i) // the cell formats (XF) the cells name
        Record(globals, 0x00E0, std::string(20, '\0'));
    std::vector<std::size_t> offsetAt;
    for (const char* name : {"列表", "其他"}) {
        std::string sheet;
        Put32(sheet, 0);
        sheet += '\0';
        sheet += '\0';
        const std::string wide = Utf16(name);
        sheet += static_cast<char>(wide.size() / 2);
        sheet += '\x01';
        sheet += wide;
        offsetAt.push_back(globals.size() + 4);
        Record(globals, 0x0085, sheet);
    }
    Record(globals, 0x00FC, sst);
    Record(globals, 0x000A, "");
    std::string workbook = globals;
    const std::string first = sheetStream(true);
    const std::string second = sheetStream(false);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string offset;
        Put32(offset,
              static_cast<std::uint32_t>(i == 0 ? globals.size() : globals.size() + first.size()));
        workbook.replace(offsetAt[i], 4, offset);
    }
    workbook += first + second;
    // At least 4096 bytes, so that the stream lies in ordinary sectors, not the mini stream.
    workbook.resize(std::max<std::size_t>(workbook.size(), 4096), '\0');
    const std::size_t streamSize = workbook.size();
    workbook.resize((workbook.size() + 511) / 512 * 512, '\0');
    const std::size_t streamSectors = workbook.size() / 512;
    if (streamSectors + 2 > 128)
        throw std::length_error("the workbook needs more than one FAT sector");

    std::string file;
    file += "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    file += std::string(16, '\0');
    Put16(file, 0x003E);
    Put16(file, 0x0003);
    Put16(file, 0xFFFE);
    Put16(file, 9);
    Put16(file, 6);
    file += std::string(6, '\0');
    Put32(file, 0);          // directory sectors (version 3)
    Put32(file, 1);          // FAT sectors
    Put32(file, 1);          // first directory sector
    Put32(file, 0);          // transaction signature
    Put32(file, 0x1000);     // mini stream cutoff
    Put32(file, 0xFFFFFFFE); // no mini FAT
    Put32(file, 0);
    Put32(file, 0xFFFFFFFE); // no DIFAT sectors
    Put32(file, 0);
    Put32(file, 0); // the FAT in sector 0
    for (int i = 1; i < 109; ++i)
        Put32(file, 0xFFFFFFFF);
    // Sector 0: the FAT.
    std::string fat;
    Put32(fat, 0xFFFFFFFD);
    Put32(fat, 0xFFFFFFFE);
    for (std::size_t i = 0; i < streamSectors; ++i)
        Put32(fat, i + 1 == streamSectors ? 0xFFFFFFFE : static_cast<std::uint32_t>(3 + i));
    fat.resize(512, '\xFF');
    file += fat;
    // Sector 1: the directory, the root and the Workbook stream.
    const auto entry = [](std::string_view name, int type, std::uint32_t child, std::uint32_t start,
                          std::uint64_t size) {
        std::string e = Utf16(name);
        e.resize(64, '\0');
        Put16(e, name.empty() ? 0 : static_cast<unsigned>(name.size() * 2 + 2));
        e += static_cast<char>(type);
        e += '\x01';
        Put32(e, 0xFFFFFFFF);
        Put32(e, 0xFFFFFFFF);
        Put32(e, child);
        e += std::string(16 + 4 + 8 + 8, '\0');
        Put32(e, start);
        Put32(e, static_cast<std::uint32_t>(size));
        Put32(e, 0);
        return e;
    };
    file += entry("Root Entry", 5, 1, 0xFFFFFFFE, 0);
    file += entry("Workbook", 2, 0xFFFFFFFF, 2, streamSize);
    file += entry("", 0, 0xFFFFFFFF, 0, 0);
    file += entry("", 0, 0xFFFFFFFF, 0, 0);
    file += workbook;
    return file;
}

} // namespace ardentia::test
