#include "exchange/ReplacingFile.h"

#include "text/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ardentia {

namespace {

std::string Quoted(const std::filesystem::path& path) {
    return "“" + path.string() + "”";
}

// Six letters that make the temporary file's name unlikely to meet another one.
std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = kLetters[pick(random)];
    return suffix;
}

// A link is followed: the file it points to is replaced, as writing through it would, not the
// link itself.
std::filesystem::path FollowLink(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec))
        return target;
    const auto real = std::filesystem::weakly_canonical(target, ec);
    return ec ? target : real;
}

void SyncFolder(const std::filesystem::path& folder) {
    // The rename itself reaches the disk only with the folder; a failure here changes nothing
    // the user could act on, the file is complete either way.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::string FileErrorText(int error) {
    switch (error) {
    case ENOSPC:
        return "磁盘空间不足";
    case EDQUOT:
        return "超出磁盘配额";
    case ENOENT:
        return "文件夹不存在";
    case ENOTDIR:
        return "路径中有一部分不是文件夹";
    case EACCES:
    case EPERM:
        return "没有写入权限";
    case EROFS:
        return "只读的文件系统";
    case EISDIR:
        return "这是一个文件夹";
    case EIO:
        return "读写设备出错";
    default:
        return std::strerror(error);
    }
}

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : m_target(std::move(target)), m_real(FollowLink(m_target)) {
    std::error_code ec;
    if (std::filesystem::is_directory(m_real, ec))
        failWithErrno(EISDIR);
    // The permissions of a file replaced stay; a new file gets the usual ones (the umask's).
    mode_t mode = 0666;
    struct stat old {};
    const bool replacing = ::stat(m_real.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const auto folder = m_real.parent_path();
    const std::string name = m_real.filename().string();
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = folder / ("." + name + "." + RandomSuffix() + ".tmp");
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd < 0) {
            const int error = errno;
            m_temporary.clear(); // not ours to remove
            if (error != EEXIST)
                failWithErrno(error);
        }
    }
    if (m_fd < 0)
        failWithErrno(EEXIST);
    if (replacing)
        ::fchmod(m_fd, old.st_mode & 07777);
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::discard() noexcept {
    if (m_done)
        return;
    m_done = true;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void ReplacingFile::fail(const std::string& why) {
    discard();
    throw Error("无法写入文件" + Quoted(m_target) + "：" + why);
}

void ReplacingFile::failWithErrno(int error) {
    fail(FileErrorText(error));
}

void ReplacingFile::write(std::string_view bytes) {
    if (m_done)
        throw Error("文件" + Quoted(m_target) + "已经写完");
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ReplacingFile::writeAt(std::uint64_t offset, std::string_view bytes) {
    if (m_done)
        throw Error("文件" + Quoted(m_target) + "已经写完");
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

void ReplacingFile::commit() {
    if (m_done)
        throw Error("文件" + Quoted(m_target) + "已经写完");
    // A full disk may show only now, when the written pages go out.
    if (::fsync(m_fd) != 0)
        failWithErrno(errno);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        failWithErrno(errno);
    if (::rename(m_temporary.c_str(), m_real.c_str()) != 0)
        failWithErrno(errno);
    m_done = true;
    SyncFolder(m_real.parent_path());
}

} // namespace ardentia
