#pragma once
// A full disk for tests: a job runs in a child process inside a private mount namespace, with a
// small tmpfs mounted on a folder. As root a mount namespace alone does; as a normal user a user
// namespace (mapping the user to root inside) is made with it. Where neither can be made, the
// caller skips with the reason.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ardentia::test {

struct SmallDiskRun {
    std::optional<std::string> report; // what the job returned; nullopt when it could not run
    bool noNamespace = false;          // it could not run because no namespace can be made here
    std::string whyNot;                // why it could not run
};

namespace detail {

inline bool WriteProcFile(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own. Empty on success, else why not.
inline std::string EnterMountNamespace() {
    if (::unshare(CLONE_NEWNS) == 0)
        return {};
    const int asRoot = errno;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no mount namespace (") + std::strerror(asRoot) +
               ") and no user namespace (" + std::strerror(errno) + ")";
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("cannot map the user into the user namespace: ") + std::strerror(errno);
    return {};
}

inline void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace detail

// Mounts a tmpfs of sizeKiB on folder (which must exist) in a child process and returns what
// job returns there; the mount is gone when the child ends. A job's exception becomes its report
// "exception: " and the message. Call only while the test runs one thread.
inline SmallDiskRun RunOnSmallDisk(const std::filesystem::path& folder, int sizeKiB,
                                   const std::function<std::string()>& job) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {std::nullopt, false, std::string("pipe: ") + std::strerror(errno)};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {std::nullopt, false, std::string("fork: ") + std::strerror(errno)};
    if (pid == 0) {
        ::close(fds[0]);
        std::string why = detail::EnterMountNamespace();
        if (!why.empty()) {
            detail::WriteAll(fds[1], "N" + why);
            ::_exit(0);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        const std::string options = "size=" + std::to_string(sizeKiB) + "k";
        if (why.empty() &&
            ::mount("ardentia-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        if (!why.empty()) {
            detail::WriteAll(fds[1], "F" + why);
            ::_exit(0);
        }
        std::string report;
        try {
            report = job();
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        }
        detail::WriteAll(fds[1], "R" + report);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got.empty())
        return {std::nullopt, false,
                "the child ended without a report (status " + std::to_string(status) + ")"};
    if (got[0] != 'R')
        return {std::nullopt, got[0] == 'N', got.substr(1)};
    return {got.substr(1), false, {}};
}

} // namespace ardentia::test
