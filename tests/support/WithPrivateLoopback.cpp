// with_private_loopback PROGRAM [ARGUMENT...]
//
// Runs PROGRAM in a network namespace of its own, whose one interface, lo,
// is up: the agent it starts can take the fixed ports while other tests'
// agents hold them in their own namespaces. As root the namespace is made
// directly; otherwise inside a user namespace that maps the caller's user
// and group to themselves, so files and permissions look as before.
// Exits 125 when no namespace can be made, else becomes PROGRAM.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kCannotIsolate = 125;
constexpr int kCannotRun = 127;

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A new network namespace for this process; errno tells why not.
bool EnterNetworkNamespace() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    if (errno != EPERM) return false;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // An unprivileged process may map only its own ids, and only once it
    // has given up setgroups.
    return WriteProcFile("/proc/self/setgroups", "deny") &&
           WriteProcFile("/proc/self/uid_map",
                         std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map",
                         std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: with_private_loopback PROGRAM [ARGUMENT...]\n");
        return kCannotRun;
    }
    if (!EnterNetworkNamespace() || !BringLoopbackUp()) {
        std::fprintf(stderr, "with_private_loopback: no network namespace of its own: %s\n",
                     std::strerror(errno));
        return kCannotIsolate;
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "with_private_loopback: %s: %s\n", argv[1], std::strerror(errno));
    return kCannotRun;
}
