#include "location/untTQQWry.h"

#include "location/UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ardentia {

namespace {

// Texts the reader puts into entry lines and fields: GBK, like the file's own texts.
constexpr std::string_view kUnknownArea = "\xCE\xB4\xD6\xAA\xB5\xD8\xC7\xF8"; // 未知地区
constexpr std::string_view kNoText = "\xCE\xDE";                              // 无

// Messages are UTF-8 so that they can be shown as they are; the path stands in for %s.
constexpr const char* kMsgMissing = "文件 %s 不存在！";
constexpr const char* kMsgUnreadable = "文件 %s 无法打开！";
constexpr const char* kMsgEmpty = "文件 %s 大小为空！";
constexpr const char* kMsgCannotOpen = "文件 %s 不能打开！";
constexpr const char* kMsgNoMapping = "不能创建内存映象文件！";
constexpr const char* kMsgNoView = "不能获取文件映射地址！";
constexpr const char* kMsgBadEntry = "IP信息记录号过小或越界！";
constexpr const char* kMsgBadAddress = "无效的IP地址！";
constexpr const char* kMsgMalformed = "文件 %s 不是有效的IP数据文件：%s！";
constexpr const char* kMsgCorrupt = "文件 %s 数据损坏：%s！";

constexpr std::int64_t kIndexEntrySize = 7;
// Columns of the entry line.
constexpr std::size_t kEndColumn = 16;
constexpr std::size_t kLocationColumn = 32;

std::string Format(std::string_view pattern, std::string_view first, std::string_view second = {}) {
    std::string text;
    bool usedFirst = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            text += usedFirst ? second : first;
            usedFirst = true;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

bool IsBlank(unsigned char c) {
    return c >= 1 && c <= 32;
}

// Length in bytes of the character at i: two for a GBK lead byte followed by a trail byte.
std::size_t CharLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) {
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        if (trail >= 0x40 && trail <= 0xFE)
            return 2;
    }
    return 1;
}

// Item rules of an entry line: blank- or comma-separated items, double quotes around an item
// that holds blanks or commas, a doubled double quote inside standing for one.
void SplitItems(std::string_view line, std::vector<std::string>& items) {
    items.clear();
    const std::size_t n = line.size();
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < n && IsBlank(static_cast<unsigned char>(line[i])))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            std::size_t lastCharLength = 0;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        item += '"';
                        lastCharLength = 1;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                lastCharLength = CharLength(line, i);
                item.append(line.substr(i, lastCharLength));
                i += lastCharLength;
            }
            // An unclosed quote keeps the rest of the line less its last character.
            if (!closed)
                item.resize(item.size() - lastCharLength);
        } else {
            const std::size_t start = i;
            while (i < n && line[i] != ',' && !IsBlank(static_cast<unsigned char>(line[i])))
                i += CharLength(line, i);
            item.assign(line.substr(start, i - start));
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (i < n && line[i] == ',') {
            if (i == n - 1)
                items.emplace_back();
            ++i;
            skipBlanks();
        }
    }
}

// Optional sign and decimal digits, the whole text, within 32 bits.
bool ParseInt32(std::string_view text, std::int32_t& value) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-'))
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::size_t WriteAddress(char* out, std::uint32_t address) {
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto part = (address >> shift) & 0xFF;
        char digits[3];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, part);
        for (const char* p = digits; p != end; ++p)
            out[length++] = *p;
        if (shift > 0)
            out[length++] = '.';
    }
    return length;
}

} // namespace

// Appends the location text of an entry line to its buffer, cutting it at a character boundary
// where it would leave no room for CR LF and the terminating zero byte.
class TQQWry::Writer {
public:
    Writer(char* base, std::size_t position, std::size_t limit)
        : m_base(base), m_position(position), m_limit(limit) {}

    void Append(std::string_view text) {
        if (m_cut)
            return;
        std::size_t length = text.size();
        if (length > m_limit - m_position) {
            length = 0;
            while (length < text.size()) {
                const std::size_t next = length + CharLength(text, length);
                if (next > m_limit - m_position)
                    break;
                length = next;
            }
            m_cut = true;
        }
        std::memcpy(m_base + m_position, text.data(), length);
        m_position += length;
    }

    std::size_t Position() const { return m_position; }

private:
    char* m_base;
    std::size_t m_position;
    std::size_t m_limit;
    bool m_cut = false;
};

std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t at;
    while ((at = text.find(separator)) != std::string_view::npos) {
        parts.emplace_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.emplace_back(text);
    return parts;
}

TQQWry::TQQWry(const std::string& fileName) : FileName(fileName) {
    struct stat info;
    if (::stat(FileName.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        throw Error(Format(kMsgMissing, FileName));

    FileSize = ReadFileSize(FileName);
    if (FileSize == 0)
        throw Error(Format(kMsgEmpty, FileName));

    // Read-only: the reader never writes, and a write-protected data file must work.
    const UniqueFd file(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        throw Error(Format(kMsgCannotOpen, FileName));

    // The file may have changed since it was measured: take what the open file holds now.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Error(kMsgNoMapping);
    FileSize = ReadWhole(file.get(), info.st_size);
    if (FileSize == 0)
        throw Error(Format(kMsgEmpty, FileName));

    CheckIndex();
}

// Reads up to size bytes from the start of the file into ViewBase; returns how many there were
// (fewer when the file was cut short meanwhile). A copy rather than a mapping: a mapped file that
// another program truncates takes the reader down with SIGBUS at the next look-up.
std::int64_t TQQWry::ReadWhole(int fd, std::int64_t size) {
    if (size < 0)
        throw Error(kMsgNoView);
    const auto wanted = static_cast<std::size_t>(size);
    try {
        ViewBase = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    } catch (const std::bad_alloc&) {
        throw Error(kMsgNoView);
    }
    std::size_t done = 0;
    while (done < wanted) {
        const auto n = ::pread(fd, ViewBase.get() + done, wanted - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(kMsgNoView);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

TQQWry::~TQQWry() = default;

std::int64_t TQQWry::ReadFileSize(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must fail here rather than wait for a writer.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Error(Format(kMsgUnreadable, path));
    return info.st_size;
}

// Everything a look-up reads of the index is checked here once, so that a search reads only
// index entries inside the file and always ends.
void TQQWry::CheckIndex() {
    if (FileSize < 8)
        throw Error(Format(kMsgMalformed, FileName, "文件头不完整"));
    FirstIndexOffset = static_cast<std::int32_t>(ReadU32(0));
    LastIndexOffset = static_cast<std::int32_t>(ReadU32(4));
    if (LastIndexOffset < FirstIndexOffset)
        throw Error(Format(kMsgMalformed, FileName, "索引中没有记录"));
    if (FirstIndexOffset < 0 || std::int64_t{LastIndexOffset} + kIndexEntrySize > FileSize)
        throw Error(Format(kMsgMalformed, FileName, "索引超出文件范围"));
    EntryCount = (LastIndexOffset - FirstIndexOffset) / 7 + 1;
    for (std::int64_t k = 1; k < EntryCount; ++k) {
        if (IndexStart(k) >= IndexStart(k + 1))
            throw Error(Format(kMsgMalformed, FileName, "索引的起始地址没有按升序排列"));
    }

    // PrefixEntries[p]: the last entry starting at or before p << 16 (at least entry 1), for
    // p = 0 ... 65536, the last standing for the end of the address space.
    PrefixEntries.resize((std::size_t{1} << 16) + 1);
    std::int64_t entry = 1;
    for (std::size_t p = 0; p < PrefixEntries.size(); ++p) {
        const std::uint64_t at = std::uint64_t{p} << 16;
        while (entry < EntryCount && IndexStart(entry + 1) <= at)
            ++entry;
        PrefixEntries[p] = static_cast<std::uint32_t>(entry);
    }
}

std::int64_t TQQWry::GetEntryCount() const {
    return EntryCount;
}

void TQQWry::EntryText(std::span<char, kEntryLineSize> buffer, std::int64_t entry) const {
    if (entry < 1 || entry > EntryCount)
        throw Error(kMsgBadEntry);
    const std::uint32_t start = IndexStart(entry);
    const std::uint32_t record = IndexRecord(entry);
    const std::uint32_t end = ReadU32(record);

    char* line = buffer.data();
    std::size_t length = WriteAddress(line, start);
    std::memset(line + length, ' ', kEndColumn - length);
    length = WriteAddress(line + kEndColumn, end);
    std::memset(line + kEndColumn + length, ' ', kLocationColumn - kEndColumn - length);

    // Room is kept for CR LF and the zero byte.
    Writer out(line, kLocationColumn, buffer.size() - 3);
    ReadLocation(out, record);
    std::size_t position = out.Position();
    if (line[position - 1] == ' ')
        --position;
    line[position] = '\r';
    line[position + 1] = '\n';
    line[position + 2] = '\0';
}

void TQQWry::ReadLocation(Writer& out, std::int64_t recordOffset) const {
    const std::int64_t location = recordOffset + 4;
    std::string_view country;
    std::int64_t area;
    const std::uint8_t kind = ReadByte(location);
    if (kind == 1) {
        // Full redirect: the country data lies elsewhere; a second full redirect is not followed.
        const std::int64_t target = ReadU24(location + 1);
        if (ReadByte(target) == 2) {
            country = ReadText(ReadU24(target + 1));
            area = target + 4;
        } else {
            country = ReadText(target);
            area = target + static_cast<std::int64_t>(country.size()) + 1;
        }
    } else if (kind == 2) {
        country = ReadText(ReadU24(location + 1));
        area = location + 4;
    } else {
        country = ReadText(location);
        area = location + static_cast<std::int64_t>(country.size()) + 1;
    }
    out.Append(country);
    out.Append(" ");
    ReadArea(out, area);
}

void TQQWry::ReadArea(Writer& out, std::int64_t areaOffset) const {
    const std::uint8_t kind = ReadByte(areaOffset);
    if (kind == 1 || kind == 2) {
        const std::int64_t target = ReadU24(areaOffset + 1);
        out.Append(target == 0 ? kUnknownArea : ReadText(target));
    } else {
        out.Append(ReadText(areaOffset));
    }
}

void TQQWry::EntryFields(std::vector<std::string>& fields, std::int64_t entry) const {
    char buffer[kEntryLineSize] = {};
    EntryText(buffer, entry);
    std::string_view line(buffer);
    line.remove_suffix(2); // CR LF

    // Nothing below fails, so the list is touched only once the line is there.
    SplitItems(line, fields);
    while (fields.size() < 4)
        fields.emplace_back(kNoText);
    for (std::size_t i = 4; i < fields.size(); ++i) {
        fields[3] += ' ';
        fields[3] += fields[i];
    }
}

std::int64_t TQQWry::AddressToNumber(std::string_view address) {
    // The first four parts as SplitText would cut them, without building the list: this runs
    // once per look-up.
    std::int64_t number = 0;
    std::string_view rest = address;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = rest.find('.');
        if (i < 3 && dot == std::string_view::npos)
            throw Error(kMsgBadAddress);
        std::int32_t part;
        if (!ParseInt32(rest.substr(0, dot), part))
            throw Error(kMsgBadAddress);
        number = number * 256 + part;
        rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
    }
    return number;
}

std::int64_t TQQWry::FindEntry(std::string_view address) const {
    const std::int64_t target = AddressToNumber(address);
    // Below the first range there is no entry, rather than the first one.
    if (target < IndexStart(1))
        return 0;
    if (target > 0xFFFFFFFF)
        return SearchRange(1, EntryCount, target);
    // The entry lies between the last entries starting at or before the two ends of the
    // target's /16; searching only there spares most of the cache misses of a search over the
    // whole index, with the same result.
    const auto prefix = static_cast<std::size_t>(target >> 16);
    return SearchRange(PrefixEntries[prefix], PrefixEntries[prefix + 1], target);
}

std::int64_t TQQWry::SearchRange(std::int64_t low, std::int64_t high, std::int64_t target) const {
    // 1 <= low and high <= EntryCount throughout, so mid + 1 never passes the last entry.
    while (low <= high) {
        if (low == high)
            return low;
        const std::int64_t mid = low + (high - low) / 2;
        const std::int64_t first = IndexStart(mid);
        const std::int64_t next = IndexStart(mid + 1);
        if (first <= target && target < next)
            return mid;
        if (target > first)
            low = mid + 1;
        else if (target == first)
            return 0; // only in an index that is not ascending
        else
            high = mid - 1;
    }
    return 0;
}

std::uint32_t TQQWry::IndexStart(std::int64_t entry) const {
    return ReadU32(FirstIndexOffset + kIndexEntrySize * (entry - 1));
}

std::uint32_t TQQWry::IndexRecord(std::int64_t entry) const {
    return ReadU24(FirstIndexOffset + kIndexEntrySize * (entry - 1) + 4);
}

std::uint8_t TQQWry::ReadByte(std::int64_t offset) const {
    if (offset < 0 || offset >= FileSize)
        Corrupt("偏移超出文件范围");
    return ViewBase.get()[offset];
}

std::uint32_t TQQWry::ReadU24(std::int64_t offset) const {
    if (offset < 0 || offset + 3 > FileSize)
        Corrupt("偏移超出文件范围");
    const std::uint8_t* p = ViewBase.get() + offset;
    return p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
}

std::uint32_t TQQWry::ReadU32(std::int64_t offset) const {
    if (offset < 0 || offset + 4 > FileSize)
        Corrupt("偏移超出文件范围");
    const std::uint8_t* p = ViewBase.get() + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::string_view TQQWry::ReadText(std::int64_t offset) const {
    if (offset < 0 || offset >= FileSize)
        Corrupt("偏移超出文件范围");
    const auto* begin = reinterpret_cast<const char*>(ViewBase.get() + offset);
    const auto* end = static_cast<const char*>(
        std::memchr(begin, 0, static_cast<std::size_t>(FileSize - offset)));
    if (!end)
        Corrupt("文本没有结束符");
    return {begin, static_cast<std::size_t>(end - begin)};
}

void TQQWry::Corrupt(const char* what) const {
    throw Error(Format(kMsgCorrupt, FileName, what));
}

} // namespace ardentia
