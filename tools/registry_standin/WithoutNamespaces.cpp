// without-namespaces: runs a command where no namespace can be made, as in a container whose
// policy forbids them: a seccomp filter makes every unshare(2) fail with EPERM. It lets the tests
// see that a program needing a private hosts file skips its tests there instead of failing.
// Usage: without-namespaces COMMAND [ARG...]

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "without-namespaces knows the system call numbers of x86-64 and AArch64 only"
#endif

} // namespace

namespace {

constexpr const char* kUsage =
    "usage: without-namespaces COMMAND [ARG...]\n"
    "Runs COMMAND where every unshare(2) fails with EPERM, as where no namespace can be made.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without new privileges a normal user may install the filter; it holds for every child.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "without-namespaces: seccomp: %s\n", std::strerror(errno));
        return 2;
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "without-namespaces: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
