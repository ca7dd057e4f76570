#pragma once
// The lock that QSettings takes around each save of its file: FILE.lock, made and judged as Qt's
// QLockFile makes and judges it, so that the core's saves and QSettings' saves (the desktop
// program's grid layout) exclude each other. The core has no Qt; this speaks the same file:
//
// - the lock is the file created with O_CREAT | O_EXCL, held with flock(LOCK_EX) while it exists
//   (so that no one removes it from under a live holder), and removed to unlock;
// - it holds five lines: the pid, the program's name (that of its executable), the host name,
//   the machine id and the boot id;
// - a lock is stale when its program is gone (same machine and boot, and no process with that
//   pid runs that program) or the file is older than 30 s; a stale lock is removed under
//   FILE.lock.rmlock, and only when no one holds its flock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ardentia {

// What a lock file says about its holder.
struct LockHolder {
    std::int64_t pid = 0;
    std::string program;
    std::string host;
    std::string machineId;
    std::string bootId;
};

class SettingsFileLock {
public:
    // Locks file (its lock file is file + ".lock"; the folder must exist), waiting while another
    // program holds it and removing a stale lock. Throws std::system_error when the lock file
    // cannot be made (no access, a read-only or full disk), or with errc::timed_out when another
    // program still holds the lock after timeout.
    explicit SettingsFileLock(const std::filesystem::path& file,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~SettingsFileLock();
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    // The lock file of a settings file.
    static std::filesystem::path LockFileOf(const std::filesystem::path& file);
    // The lines this process writes into a lock file.
    static std::string Contents();
    // What the lock file holds, or a holder with pid 0 when it cannot be read.
    static LockHolder ReadHolder(const std::filesystem::path& lockFile);
    // Whether the lock file is left over by a program that ended (or is older than staleAfter).
    static bool IsStale(const std::filesystem::path& lockFile,
                        std::chrono::milliseconds staleAfter = std::chrono::seconds(30));

private:
    std::filesystem::path m_lockFile;
    int m_fd = -1;
};

} // namespace ardentia
