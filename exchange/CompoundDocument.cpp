// The compound document's sectors, sector tables and directory; every offset is checked against
// the file before it is read, and every chain is bounded by the number of sectors there are.
#include "exchange/CompoundDocument.h"

#include "text/Error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ardentia {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Numbers at or above this are marks, never sector indices. readFat skips them, and they end the
// sector-table index chain.
constexpr std::uint32_t kLastSectorNumber = 0xFFFFFFFA; // numbers from here on are marks
// The header itself lists the first 109 sector-table sectors.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirectoryEntryBytes = 128;
// Limits how many same-named streams one call reads.
constexpr std::size_t kMaxStreamsOfAName = 8;

// Puts a common prefix before each reason, so every error reports a broken compound document.
Error Broken(const std::string& why) {
    return Error("复合文档已损坏：" + why);
}

std::uint32_t Word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t Dword(std::string_view bytes, std::size_t at) {
    return Word(bytes, at) | Word(bytes, at + 2) << 16;
}

class Document {
public:
    // The order of steps matters. The sector sizes come first, then the sector table, which every
    // chain() needs. The directory and the small-sector table follow.
    explicit Document(std::string_view file) : m_file(file) {
        if (file.size() < 512)
            throw Broken("文件头不完整");
        // The sector size is given as a power of two: 9 gives 512 and 12 gives 4096. Any other
        // value is rejected.
        const std::uint32_t shift = Word(file, 0x1E);
        if (shift != 9 && shift != 12)
            throw Broken("扇区大小不对");
        m_sectorBytes = std::size_t{1} << shift;
        const std::uint32_t miniShift = Word(file, 0x20);
        if (miniShift != 6)
            throw Broken("小扇区大小不对");
        m_miniSectorBytes = std::size_t{1} << miniShift;
        m_miniCutoff = Dword(file, 0x38);
        // A last sector cut short by the writer is read as far as it goes.
        m_sectorCount = (file.size() - 1) / m_sectorBytes;
        readFat();
        m_directory = chain(Dword(file, 0x30), "目录");
        const std::uint32_t firstMiniFat = Dword(file, 0x3C);
        // Without a small-sector table, m_miniFat stays empty. miniChain then reports any small
        // stream that does not start at kEndOfChain as broken.
        if (firstMiniFat != kEndOfChain) {
            const std::string miniFat = chain(firstMiniFat, "小扇区表");
            for (std::size_t at = 0; at + 4 <= miniFat.size(); at += 4)
                m_miniFat.push_back(Dword(miniFat, at));
        }
    }

    // Walks the 128-byte entries in directory order and takes those of type 2 whose name matches.
    // The chain must be at least the recorded size, and its padding is trimmed off.
    void streams(std::string_view name, const std::function<void(std::string_view)>& take) {
        std::size_t found = 0;
        for (std::size_t at = 0; at + kDirectoryEntryBytes <= m_directory.size();
             at += kDirectoryEntryBytes) {
            const std::string_view entry =
                std::string_view(m_directory).substr(at, kDirectoryEntryBytes);
            if (entry[66] != 2 || !named(entry, name))
                continue;
            const std::uint32_t start = Dword(entry, 116);
            const std::uint32_t size = Dword(entry, 120);
            // A real workbook has one; each is as large as the file may be.
            if (++found > kMaxStreamsOfAName)
                throw Broken("目录中同名的数据流太多");
            // With a cutoff of 4096, a 4095-byte stream comes from the small-sector stream and a
            // 4096-byte one from ordinary sectors.
            std::string bytes = size < m_miniCutoff ? miniChain(start) : chain(start, "工作簿");
            if (bytes.size() < size)
                throw Broken("数据流比它的扇区链长");
            bytes.resize(size);
            take(bytes);
        }
    }

private:
    // substr clamps at the file's end, so the last sector may come back short.
    std::string_view sector(std::uint32_t number, const char* what) const {
        if (number >= m_sectorCount)
            throw Broken(std::string(what) + "的扇区超出文件末尾");
        return m_file.substr((std::size_t{number} + 1) * m_sectorBytes, m_sectorBytes);
    }

    // Each sector of the chained index gives all its words but the last, which links to the next
    // sector. A 512-byte sector gives 127 entries and a link.
    void readFat() {
        std::vector<std::uint32_t> fatSectors;
        for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
            fatSectors.push_back(Dword(m_file, 0x4C + 4 * i));
        // Further entries in a chain of sectors, each ending with the number of the next.
        std::uint32_t next = Dword(m_file, 0x44);
        // No valid chain has more sectors than the file holds, so more hops than that mean a loop.
        for (std::size_t hops = 0; next < kLastSectorNumber; ++hops) {
            if (hops > m_sectorCount)
                throw Broken("扇区表的索引成环");
            const std::string_view difat = sector(next, "扇区表索引");
            // A short index sector would lack its link word.
            if (difat.size() < m_sectorBytes)
                throw Broken("扇区表的索引不完整");
            for (std::size_t at = 0; at + 4 < m_sectorBytes; at += 4)
                fatSectors.push_back(Dword(difat, at));
            next = Dword(difat, m_sectorBytes - 4);
        }
        for (const std::uint32_t number : fatSectors) {
            if (number >= kLastSectorNumber)
                continue;
            const std::string_view fat = sector(number, "扇区表");
            for (std::size_t at = 0; at + 4 <= fat.size(); at += 4)
                m_fat.push_back(Dword(fat, at));
            // Entries past the file's sectors name nothing that can be read.
            if (m_fat.size() >= m_sectorCount)
                break;
        }
    }

    // Follows m_fat from start and appends whole sectors. A start of kEndOfChain gives an empty
    // string.
    std::string chain(std::uint32_t start, const char* what) const {
        std::string out;
        std::uint32_t number = start;
        for (std::size_t hops = 0; number != kEndOfChain; ++hops) {
            if (hops >= m_sectorCount || number >= m_fat.size())
                throw Broken(std::string(what) + "的扇区链断了或成环");
            out.append(sector(number, what));
            number = m_fat[number];
        }
        return out;
    }

    // Reads the root entry's stream once and reuses it for every small stream. Small sector n lies
    // at n * 64 in that stream.
    std::string miniChain(std::uint32_t start) {
        if (!m_miniStreamRead) {
            // The small streams live in the root entry's stream, the directory's first entry.
            if (m_directory.size() < kDirectoryEntryBytes)
                throw Broken("目录是空的");
            const std::uint32_t rootStart = Dword(m_directory, 116);
            if (rootStart != kEndOfChain)
                m_miniStream = chain(rootStart, "小扇区数据流");
            m_miniStreamRead = true;
        }
        std::string out;
        std::uint32_t number = start;
        for (std::size_t hops = 0; number != kEndOfChain; ++hops) {
            // Small sector 3 needs bytes 192 to 255, so the stream must be at least 256 bytes
            // long.
            if (hops >= m_miniFat.size() || number >= m_miniFat.size() ||
                (std::size_t{number} + 1) * m_miniSectorBytes > m_miniStream.size())
                throw Broken("小扇区链断了或成环");
            out.append(m_miniStream, std::size_t{number} * m_miniSectorBytes, m_miniSectorBytes);
            number = m_miniFat[number];
        }
        return out;
    }

    // The entry name is UTF-16LE from offset 0. "Workbook" needs a length of (8 + 1) * 2 = 18.
    // Only ASCII letters match in any case, and a code unit above 0xFF never matches.
    static bool named(std::string_view entry, std::string_view name) {
        const std::uint32_t length = Word(entry, 64); // bytes, with the terminating zero
        if (length != (name.size() + 1) * 2)
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::uint32_t c = Word(entry, 2 * i);
            if (c >= 'a' && c <= 'z')
                c -= 'a' - 'A';
            char wanted = name[i];
            if (wanted >= 'a' && wanted <= 'z')
                wanted = static_cast<char>(wanted - ('a' - 'A'));
            if (c != static_cast<unsigned char>(wanted))
                return false;
        }
        return true;
    }

    std::string_view m_file;
    std::size_t m_sectorBytes = 512;
    std::size_t m_miniSectorBytes = 64;
    std::uint32_t m_miniCutoff = 4096;
    std::size_t m_sectorCount = 0;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::string m_directory;
    std::string m_miniStream;
    bool m_miniStreamRead = false;
};

} // namespace

// Parses the header and tables afresh on each call and keeps nothing between calls.
void ForEachCompoundStream(std::string_view file, std::string_view name,
                           const std::function<void(std::string_view)>& take) {
    Document(file).streams(name, take);
}

} // namespace ardentia
