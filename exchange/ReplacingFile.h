#pragma once
// A file that replaces another only once it is written whole: the bytes go to a temporary file
// beside the target, which is flushed to the disk and renamed over the target at commit. Until
// then, and whenever writing fails (a full disk, a folder that is gone), the earlier file of that
// name stays exactly as it was, and the temporary file is removed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ardentia {

class ReplacingFile {
public:
    // Creates the empty temporary file in the target's folder. Error (naming the target and the
    // reason) when the target is a folder or the temporary file cannot be created.
    explicit ReplacingFile(std::filesystem::path target);
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Where the bytes go until commit, for writers that want a file name rather than bytes.
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

    // Appends bytes to the temporary file. Error when they cannot be written.
    void write(std::string_view bytes);
    // Writes bytes at offset of the temporary file, for writers that go back to fill in what
    // they learn later (a zip's sizes). Error when they cannot be written.
    void writeAt(std::uint64_t offset, std::string_view bytes);

    // Flushes the temporary file to the disk and renames it over the target. Error when that
    // fails; the target is then untouched and the temporary file removed.
    void commit();

    // Removes the temporary file and throws Error naming the target and why: for writers that
    // fill the temporary file themselves and report their own failures.
    [[noreturn]] void fail(const std::string& why);

private:
    [[noreturn]] void failWithErrno(int error);
    void discard() noexcept;

    std::filesystem::path m_target;    // as the caller named it, for messages
    std::filesystem::path m_real;      // where the file really goes (a link followed)
    std::filesystem::path m_temporary; // beside m_real
    int m_fd = -1;
    bool m_done = false;
};

// The reason of an errno value in words a user reads: the usual ones in Chinese.
std::string FileErrorText(int error);

} // namespace ardentia
