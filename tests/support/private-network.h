#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Gives the process a network of its own holding only a loopback device,
// brought up here, so that nothing a test sends or binds reaches the
// machine's own network. Without the right to make one, a user namespace of
// its own grants it. Must run before the process has a second thread.
// False where neither is allowed; the test should then skip.
inline bool EnterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        try {
            WriteFile("/proc/self/setgroups", "deny");
            WriteFile("/proc/self/uid_map", uid + " " + uid + " 1");
            WriteFile("/proc/self/gid_map", gid + " " + gid + " 1");
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Gives the loopback device of the test's own network (EnterPrivateNetwork)
// one more IPv4 address, under the label "lo:N", so that a test can listen
// at an address that is not 127.0.0.0/8 while nothing outside sees it.
// False when it cannot.
inline bool AddLoopbackAddress(const char* ipv4, int n)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", n);
    auto* addr = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    addr->sin_family = AF_INET;
    bool added = inet_pton(AF_INET, ipv4, &addr->sin_addr) == 1 && ioctl(fd, SIOCSIFADDR, &request) == 0;
    close(fd);
    return added;
}

} // namespace dvtest
