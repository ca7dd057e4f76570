#include "tools/registry_standin/PrivateHosts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace ardentia::standin {

namespace {

constexpr const char* kMarker = "ARDENTIA_PRIVATE_HOSTS";

constexpr const char* kNsswitch = "passwd: files\n"
                                  "group: files\n"
                                  "shadow: files\n"
                                  "hosts: files\n"
                                  "networks: files\n"
                                  "protocols: files\n"
                                  "services: files\n";

[[noreturn]] void giveUp(const std::string& why) {
    std::fprintf(stderr, "private hosts file: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        giveUp("cannot write " + path.string());
}

} // namespace

void EnterPrivateHosts(int argc, char** argv, const std::string& hostsText) {
    if (const char* dir = std::getenv(kMarker)) {
        // Inside: make sure the mounts really are in place before anything resolves a name.
        if (readWhole("/etc/nsswitch.conf") != kNsswitch || readWhole("/etc/hosts") != hostsText)
            giveUp(std::string(kMarker) +
                   " is set but /etc/hosts or /etc/nsswitch.conf is not the private one");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored); // the mounts keep the files alive
        ::unsetenv(kMarker);
        return;
    }

    char dirTemplate[] = "/tmp/ardentia-hosts-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        giveUp(std::string("mkdtemp: ") + std::strerror(errno));
    const std::filesystem::path dir = dirTemplate;
    writeWhole(dir / "hosts", hostsText);
    writeWhole(dir / "nsswitch.conf", kNsswitch);
    ::setenv(kMarker, dir.c_str(), 1);

    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        giveUp("cannot find the program's own file: " + error.message());
    const std::string hosts = (dir / "hosts").string();
    const std::string nsswitch = (dir / "nsswitch.conf").string();
    const std::string script = "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" "
                               "/etc/nsswitch.conf && shift 2 && exec \"$@\"";
    std::vector<const char*> args = {
        "unshare",      "-m", "--propagation", "private",        "sh",        "-c",
        script.c_str(), "sh", hosts.c_str(),   nsswitch.c_str(), self.c_str()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execvp("unshare", const_cast<char* const*>(args.data()));
    giveUp(std::string("cannot run unshare: ") + std::strerror(errno));
}

} // namespace ardentia::standin
