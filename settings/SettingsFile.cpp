#include "settings/SettingsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ardentia {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct FdCloser {
    void operator()(const int* fd) const {
        ::close(*fd);
        delete fd;
    }
};
using Fd = std::unique_ptr<int, FdCloser>;

// A temporary file removed unless it was renamed into place.
class PendingFile {
public:
    explicit PendingFile(std::string path) : m_path(std::move(path)) {}
    ~PendingFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    void committed() { m_path.clear(); }

private:
    std::string m_path;
};

// QSettings re-reads its file before a save only when the file's size or its time of change (in
// milliseconds) differs from what it last saw, and the file system's clock is coarser than that:
// a new file written within the same tick as the old one, of the same size, would look unchanged
// and be saved over. Its time is set one millisecond past the old one's then.
void KeepTimeAhead(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return;
    const auto milliseconds = [](const timespec& time) {
        return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    };
    const long long oldMs = milliseconds(old.st_mtim);
    if (milliseconds(now.st_mtim) > oldMs)
        return;
    const long long nextMs = oldMs + 1;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nextMs / 1000);
    times[1].tv_nsec = static_cast<long>((nextMs % 1000) * 1000000);
    ::futimens(fd, times);
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    const int raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ThrowErrno("open");
    }
    const Fd fd(new int(raw));
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(*fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("read");
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void ReplaceWholeFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly) {
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file))
        target = std::filesystem::canonical(file);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path());

    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing)
        mode = old.st_mode & 07777;
    if (ownerOnly)
        mode = S_IRUSR | S_IWUSR;

    std::string temporary = target.string() + ".XXXXXX";
    const int raw = ::mkstemp(temporary.data());
    if (raw < 0)
        ThrowErrno("mkstemp");
    PendingFile pending(temporary);
    {
        const Fd fd(new int(raw));
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = ::write(*fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                ThrowErrno("write");
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (::fchmod(*fd, mode) != 0)
            ThrowErrno("fchmod");
        if (replacing)
            KeepTimeAhead(*fd, old);
        if (::fsync(*fd) != 0)
            ThrowErrno("fsync");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        ThrowErrno("rename");
    pending.committed();
}

} // namespace ardentia
