#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace dvtest {

// A loopback TCP listener of another user (nobody), in a child process: any
// account may listen on a loopback port, so a daemon must not trust one it
// finds there. The child listens on the first free port from base_port +
// (its pid % 500) * 4 and runs serve on the listening socket; what serve
// returns is the child's exit status (100 and 101: the child could not
// become nobody or report its port).
class ForeignListener {
public:
    static constexpr uid_t kNobody = 65534;

    ForeignListener(int base_port, const std::function<int(int fd)>& serve)
    {
        int ports[2];
        if (::pipe(ports) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ports[0]);
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                _exit(100);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int port = base_port + (::getpid() % 500) * 4;
            for (addr.sin_port = htons(port);
                 ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
                 addr.sin_port = htons(++port)) {
            }
            ::listen(fd, 8);
            if (::write(ports[1], &port, sizeof port) != sizeof port)
                _exit(101);
            _exit(serve(fd));
        }
        ::close(ports[1]);
        if (m_pid < 0 || ::read(ports[0], &m_port, sizeof m_port) != static_cast<ssize_t>(sizeof m_port))
            ADD_FAILURE() << "the listener of user nobody did not start";
        ::close(ports[0]);
    }
    ~ForeignListener()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // The port it listens on; 0 when it did not start.
    int port() const { return m_port; }

    // The child's exit status once it ended; -1 when it ended otherwise.
    int Wait()
    {
        int status = 0;
        const bool waited = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace dvtest
