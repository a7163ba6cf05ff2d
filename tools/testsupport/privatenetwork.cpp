// Runs a test program in a network of its own, where only loopback is up, so the
// instrument's fixed ports are free whatever else listens on this machine. Without
// the right to make a network namespace (not root), a user namespace is made first,
// in which the caller keeps its own user and group.
#include "notrun.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeFile(const char *path, const std::string &text, std::string *error)
{
    FILE *file = std::fopen(path, "w");
    bool written = file && std::fputs(text.c_str(), file) >= 0;
    if (file)
        written = std::fclose(file) == 0 && written; // the kernel checks a map as it is written out
    if (!written)
        *error = std::string(path) + ": " + std::strerror(errno);
    return written;
}

bool enterOwnNetwork(std::string *error)
{
    if (unshare(CLONE_NEWNET) == 0)
        return true;
    const std::string refused = std::strerror(errno);
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *error = "network namespace: " + refused + "; with a user namespace: " + std::strerror(errno);
        return false;
    }
    return writeFile("/proc/self/setgroups", "deny", error)
           && writeFile("/proc/self/uid_map", uid + ' ' + uid + " 1", error)
           && writeFile("/proc/self/gid_map", gid + ' ' + gid + " 1", error);
}

bool bringLoopbackUp(std::string *error)
{
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = handle >= 0 && ioctl(handle, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(handle, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up)
        *error = std::string("loopback: ") + std::strerror(errno);
    if (handle >= 0)
        close(handle);
    return up;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!enterOwnNetwork(&error) || !bringLoopbackUp(&error)) {
        std::printf("Not run: no network of its own for this test (%s).\n", error.c_str());
        return kNotRunStatus;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
