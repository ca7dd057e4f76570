#include "settings/SettingsFileLock.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ardentia {
namespace {

using std::chrono::milliseconds;

// Up to size bytes of a small system file; empty when it cannot be read.
std::string ReadStart(const char* file, std::size_t size) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes(size, '\0');
    ssize_t got;
    do {
        got = ::read(fd, bytes.data(), size);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

std::string HostName() {
    utsname names{};
    return ::uname(&names) == 0 ? std::string(names.nodename) : std::string();
}

// As Qt finds them: the D-Bus machine id (32 hex digits) and the kernel's boot id (a UUID).
std::string MachineId() {
    std::string id = ReadStart("/var/lib/dbus/machine-id", 32);
    if (id.empty())
        id = ReadStart("/usr/local/var/lib/dbus/machine-id", 32);
    return id;
}

std::string BootId() {
    constexpr std::size_t kUuidLength = 36;
    std::string id = ReadStart("/proc/sys/kernel/random/boot_id", kUuidLength);
    return id.size() == kUuidLength ? id : std::string();
}

std::string FileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the program a process runs: its executable's file name. A process whose executable
// cannot be read (gone, another user's) gets a name no program has.
std::string ProgramOf(std::int64_t pid) {
    std::error_code error;
    const auto exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error || exe.empty())
        return "/ERROR/";
    return FileNamePart(exe);
}

bool IsRunning(const LockHolder& holder) {
    if (::kill(static_cast<pid_t>(holder.pid), 0) == -1 && errno == ESRCH)
        return false;
    // Another program under the same pid: the holder is gone and its pid reused.
    return ProgramOf(holder.pid) == FileNamePart(holder.program);
}

std::optional<milliseconds> Age(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now() - modified);
}

bool WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// One attempt: the lock's descriptor, or -1 with errno (EEXIST: someone holds it).
int TryCreate(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Held as long as the lock: a stale lock is only removed by whoever can take this.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (!WriteAll(fd, SettingsFileLock::Contents())) {
        const int error = errno == 0 ? ENOSPC : errno;
        ::unlink(lockFile.c_str());
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fdatasync(fd);
    return fd;
}

void Release(const std::filesystem::path& lockFile, int fd) {
    // Removed while still held, so that no one takes a new lock of that name for ours.
    ::unlink(lockFile.c_str());
    ::close(fd);
}

// Removes a stale lock file; true when it is gone. One remover at a time, under its own lock.
bool RemoveStale(const std::filesystem::path& lockFile) {
    const std::filesystem::path removerLock = lockFile.string() + ".rmlock";
    int remover = TryCreate(removerLock);
    if (remover < 0 && errno == EEXIST && SettingsFileLock::IsStale(removerLock) &&
        RemoveStale(removerLock))
        remover = TryCreate(removerLock);
    if (remover < 0)
        return false;
    bool removed = false;
    if (SettingsFileLock::IsStale(lockFile)) {
        const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            // A holder that still runs keeps its flock: its lock is not taken from it.
            removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(lockFile.c_str()) == 0;
            ::close(fd);
        }
    }
    Release(removerLock, remover);
    return removed;
}

std::string HolderText(const LockHolder& holder) {
    if (holder.pid <= 0)
        return "another program";
    return holder.program + " (pid " + std::to_string(holder.pid) +
           (holder.host.empty() ? std::string() : " on " + holder.host) + ")";
}

} // namespace

std::filesystem::path SettingsFileLock::LockFileOf(const std::filesystem::path& file) {
    return file.string() + ".lock";
}

std::string SettingsFileLock::Contents() {
    return std::to_string(::getpid()) + '\n' + ProgramOf(::getpid()) + '\n' + HostName() + '\n' +
           MachineId() + '\n' + BootId() + '\n';
}

LockHolder SettingsFileLock::ReadHolder(const std::filesystem::path& lockFile) {
    const std::string text = ReadStart(lockFile.c_str(), 4096);
    // Each line loses its last byte (its line end), as Qt reads them; older writers stop after
    // the host name.
    std::string lines[5];
    std::size_t at = 0;
    for (std::string& line : lines) {
        if (at >= text.size())
            break;
        const auto end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        line = text.substr(at, next - at - 1);
        at = next;
    }
    LockHolder holder;
    std::int64_t pid = 0;
    const auto [end, error] =
        std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), pid);
    if (lines[0].empty() || error != std::errc{} || end != lines[0].data() + lines[0].size() ||
        pid <= 0)
        return holder;
    holder = {pid, lines[1], lines[2], lines[3], lines[4]};
    return holder;
}

bool SettingsFileLock::IsStale(const std::filesystem::path& lockFile, milliseconds staleAfter) {
    const LockHolder holder = ReadHolder(lockFile);
    if (holder.pid > 0) {
        bool sameHost = holder.host.empty() || holder.host == HostName();
        if (!holder.machineId.empty()) {
            const std::string ours = MachineId();
            if (!ours.empty())
                sameHost = ours == holder.machineId;
        }
        if (sameHost) {
            // After a restart every lock of before is stale.
            if (!holder.bootId.empty() && holder.bootId != BootId())
                return true;
            if (!IsRunning(holder))
                return true;
        }
    }
    // A lock of another machine, or one whose holder could not be read: by its age.
    const auto age = Age(lockFile);
    return age && staleAfter.count() > 0 && std::chrono::abs(*age) > staleAfter;
}

SettingsFileLock::SettingsFileLock(const std::filesystem::path& file, milliseconds timeout)
    : m_lockFile(LockFileOf(file)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    milliseconds pause(5);
    for (;;) {
        m_fd = TryCreate(m_lockFile);
        if (m_fd >= 0)
            return;
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), m_lockFile.string());
        if (IsStale(m_lockFile) && RemoveStale(m_lockFile))
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            throw std::system_error(std::make_error_code(std::errc::timed_out),
                                    m_lockFile.string() + " is held by " +
                                        HolderText(ReadHolder(m_lockFile)));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, milliseconds(100));
    }
}

SettingsFileLock::~SettingsFileLock() {
    Release(m_lockFile, m_fd);
}

} // namespace ardentia
