#include "tools/registry_standin/PrivateHosts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ardentia::standin {

namespace {

constexpr const char* kNsswitch = "passwd: files\n"
                                  "group: files\n"
                                  "shadow: files\n"
                                  "hosts: files\n"
                                  "networks: files\n"
                                  "protocols: files\n"
                                  "services: files\n";

std::string failedBecause(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeWhole(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// In a new user namespace: each of the program's ids mapped onto itself, so that files keep
// their owners. setgroups must be denied before an unprivileged gid_map may be written.
std::string mapIds(uid_t uid, gid_t gid) {
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return failedBecause("mapping the user in the user namespace");
    return {};
}

// Gives up every capability, so that the tests run with the rights of the user who started them.
bool dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// In the new mount namespace: the two files over /etc's. Returns why not, or an empty text.
std::string mountPrivateFiles(const std::filesystem::path& hosts,
                              const std::filesystem::path& nsswitch, const std::string& hostsText) {
    // Private first: nothing mounted here may reach the namespace the program came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failedBecause("making the mounts private");
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return failedBecause("bind-mounting over /etc/hosts");
    if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return failedBecause("bind-mounting over /etc/nsswitch.conf");
    if (readWhole("/etc/hosts") != hostsText || readWhole("/etc/nsswitch.conf") != kNsswitch)
        return "/etc/hosts or /etc/nsswitch.conf is not the private one after mounting";
    return {};
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/ardentia-hosts-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored); // the mounts keep the files alive
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace

std::string EnterPrivateHosts(const std::string& hostsText) {
    const TempFolder folder;
    if (folder.path().empty())
        return failedBecause("mkdtemp");
    const auto hosts = folder.path() / "hosts";
    const auto nsswitch = folder.path() / "nsswitch.conf";
    if (!writeWhole(hosts, hostsText) || !writeWhole(nsswitch, kNsswitch))
        return "cannot write the private hosts files in " + folder.path().string();

    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    std::string why;
    bool userNamespace = false;
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not allowed as is (a normal user): inside a user namespace of the program's own.
        const std::string asIs = failedBecause("unshare of a mount namespace");
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return asIs + "; " + failedBecause("unshare of a user and a mount namespace");
        userNamespace = true;
        why = mapIds(uid, gid);
    }
    if (why.empty())
        why = mountPrivateFiles(hosts, nsswitch, hostsText);
    // Whatever came of the mounts, the tests run with the rights of the user who started them.
    if (userNamespace && !dropCapabilities() && why.empty())
        why = failedBecause("giving up the user namespace's capabilities");
    return why;
}

} // namespace ardentia::standin
