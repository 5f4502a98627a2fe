#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/own-namespace.h"

namespace dvtest {

// Brings the loopback device of the caller's network up.
inline bool BringUpLoopback()
{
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

// Gives the process a network of its own holding only a loopback device,
// brought up here, so that nothing a test sends or binds reaches the
// machine's own network. Without the right to make one, a user namespace of
// its own grants it. Must run before the process has a second thread.
// False where neither is allowed; the test should then skip.
inline bool EnterPrivateNetwork()
{
    if (!UnshareOwn(CLONE_NEWNET))
        return false;
    return BringUpLoopback();
}

// A child process running `body` (its result is the exit status), ended
// and reaped at the latest when the object goes away.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) : m_pid(fork())
    {
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(body());
        }
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool ok() const { return m_pid > 0; }
    // The exit status once it ended by itself, else -1.
    int Wait()
    {
        if (m_pid <= 0)
            return m_status;
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
        return m_status;
    }
    // Ends it (SIGTERM) and reaps it.
    int Stop()
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        return Wait();
    }

private:
    pid_t m_pid;
    int m_status = -1;
};

// Runs "ip ARGS..." in the caller's network, or in the network of process
// `netns_pid` when given: true when it exits 0.
inline bool RunIp(const std::vector<std::string>& args, pid_t netns_pid = 0)
{
    ChildProcess ip([&] {
        if (netns_pid > 0) {
            const int ns =
                open(("/proc/" + std::to_string(netns_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                return 126;
        }
        std::vector<char*> argv{const_cast<char*>("ip")};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        execvp("ip", argv.data());
        return 127;
    });
    return ip.Wait() == 0;
}

// A second network of the test's own beside the one EnterPrivateNetwork
// gave it, held by a child process; the test links it to its own with veth
// pairs and runs processes in it, such as a peer on another host.
class PeerNetwork {
public:
    PeerNetwork()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(m_hold, O_CLOEXEC) != 0)
            return;
        m_holder = fork();
        if (m_holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char made = unshare(CLONE_NEWNET) == 0 && BringUpLoopback() ? 1 : 0;
            close(m_hold[1]);
            if (write(ready[1], &made, 1) != 1)
                _exit(1);
            char byte;
            // Until the test closes its end.
            while (read(m_hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        char made = 0;
        m_ok = m_holder > 0 && read(ready[0], &made, 1) == 1 && made == 1;
        close(ready[0]);
        close(m_hold[0]);
    }
    ~PeerNetwork()
    {
        close(m_hold[1]);
        if (m_holder > 0)
            waitpid(m_holder, nullptr, 0);
    }
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    bool ok() const { return m_ok; }
    pid_t pid() const { return m_holder; }

    // A veth pair, `local` in the test's network and `peer` in this one,
    // both up, each with its address ("10.1.0.1/24") unless it is empty and
    // its hardware address unless that is empty.
    bool Link(const std::string& local, const std::string& local_address, const std::string& peer,
              const std::string& peer_address, const std::string& local_mac = "")
    {
        std::vector<std::string> add{"link", "add", local};
        if (!local_mac.empty())
            add.insert(add.end(), {"address", local_mac});
        add.insert(add.end(), {"type", "veth", "peer", "name", peer, "netns", std::to_string(m_holder)});
        return RunIp(add) && Configure(local, local_address, 0) && Configure(peer, peer_address, m_holder);
    }

    // Runs `body` in a child process inside this network.
    std::function<int()> Inside(std::function<int()> body) const
    {
        const pid_t holder = m_holder;
        return [holder, body] {
            const int ns =
                open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                return 126;
            close(ns);
            return body();
        };
    }

private:
    static bool Configure(const std::string& name, const std::string& address, pid_t netns_pid)
    {
        return (address.empty() || RunIp({"addr", "add", address, "dev", name}, netns_pid)) &&
               RunIp({"link", "set", name, "up"}, netns_pid);
    }

    bool m_ok = false;
    pid_t m_holder = -1;
    int m_hold[2] = {-1, -1};
};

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
