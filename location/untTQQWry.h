#pragma once
// TQQWry: reader of the IP location data file QQWry.Dat. It reads the whole file into memory when
// it opens it, finds the entry of an IPv4 address by a binary search over the index, renders the
// entry as a fixed-column line and splits that line into fields. Location texts are GBK bytes,
// copied as they stand in the file. Every failure is an ardentia::Error whose what() is UTF-8.
//
// The file is not held open: replacing, truncating or deleting it while a reader is open leaves
// that reader answering as the file was when it was opened; a reader opened afterwards reads the
// new file. Look-ups change nothing in the reader (each read works from the start of the file's
// bytes), so one open reader may serve several threads.

#include "text/Error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

// Size of the buffer an entry line is rendered into, its terminating zero byte included.
inline constexpr std::size_t kEntryLineSize = 255;

// Splits text at every occurrence of separator: n separators give n + 1 parts, two adjacent
// separators an empty part.
std::vector<std::string> SplitText(std::string_view text, char separator);

class TQQWry {
public:
    // Opens the data file and reads it whole. Throws Error with one of the opening messages, the
    // path in them, or with a message of its own when the file's header or index is malformed.
    explicit TQQWry(const std::string& fileName);
    virtual ~TQQWry();

    TQQWry(const TQQWry&) = delete;
    TQQWry& operator=(const TQQWry&) = delete;

    // Size in bytes of the file at path; throws Error "文件 %s 无法打开！" when it cannot be read.
    static std::int64_t ReadFileSize(const std::string& path);

    std::int64_t GetEntryCount() const;

    // Renders entry k (1-based) into buffer, which the caller zero-filled: start address from
    // column 0, end address from column 16, country text, one space and area text from column 32,
    // then CR LF in place of a trailing space or after the text. A line that would not fit the
    // buffer with a zero byte left over is cut at a character boundary. Throws
    // "IP信息记录号过小或越界！" for k outside 1..GetEntryCount().
    void EntryText(std::span<char, kEntryLineSize> buffer, std::int64_t entry) const;

    // Refills fields with the items of entry k's line: 0 start address, 1 end address, 2 country
    // or "无", 3 the area with everything after it or "无", then any further words. On error the
    // list keeps its former content.
    void EntryFields(std::vector<std::string>& fields, std::int64_t entry) const;

    // "a.b.c.d" to a.b.c.d as a number (parts may be out of 0..255 and enter the sum as they are;
    // parts after the fourth are ignored). Throws "无效的IP地址！".
    static std::int64_t AddressToNumber(std::string_view address);

    // Number of the entry whose range holds the dotted address: the last entry whose start is
    // not above it; 0 when the address lies below the first entry.
    std::int64_t FindEntry(std::string_view address) const;

    const std::string& GetFileName() const { return FileName; }
    std::int64_t GetFileSize() const { return FileSize; }

private:
    class Writer;

    std::int64_t SearchRange(std::int64_t low, std::int64_t high, std::int64_t target) const;
    void ReadLocation(Writer& out, std::int64_t recordOffset) const;
    void ReadArea(Writer& out, std::int64_t areaOffset) const;

    std::uint32_t IndexStart(std::int64_t entry) const;
    std::uint32_t IndexRecord(std::int64_t entry) const;
    std::uint32_t ReadU32(std::int64_t offset) const;
    std::uint32_t ReadU24(std::int64_t offset) const;
    std::uint8_t ReadByte(std::int64_t offset) const;
    std::string_view ReadText(std::int64_t offset) const;
    [[noreturn]] void Corrupt(const char* what) const;
    std::int64_t ReadWhole(int fd, std::int64_t size);
    void CheckIndex();

    std::string FileName;
    std::int64_t FileSize = 0;
    std::int64_t EntryCount = 0;
    std::int32_t FirstIndexOffset = 0;
    std::int32_t LastIndexOffset = 0;
    std::vector<std::uint32_t> PrefixEntries; // see CheckIndex
    // The file's FileSize bytes, read at opening: offset 0 of the file.
    std::unique_ptr<std::uint8_t[]> ViewBase;
};

} // namespace ardentia
