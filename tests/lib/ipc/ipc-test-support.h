#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The user the tests drop to, to stand for another account on the machine.
constexpr uid_t kNobody = 65534;

// Sends every log line of the component "ipc" to a file for the life of the
// object.
class IpcLog {
public:
    IpcLog()
    {
        WriteFile(m_dir / "levels", "ipc=7\n");
        Logger::Initialize(Logger::FILE_LOGGER, m_dir / "log", m_dir / "levels", 50);
    }
    ~IpcLog() { Logger::Destroy(); }
    IpcLog(const IpcLog&) = delete;
    IpcLog& operator=(const IpcLog&) = delete;

    std::string text() const { return ReadFile(m_dir / "log"); }
    size_t count(const std::string& needle) const
    {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    TempDir m_dir;
};

// A process forked to run body, as the user uid when it is not -1; its exit
// code is what body returns. The parent releases it with release(), which
// body can wait for with awaitRelease().
class Child {
public:
    Child(const std::function<int(Child&)>& body, uid_t uid = static_cast<uid_t>(-1))
    {
        // A write to a peer that went away fails instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            ::close(fds[1]);
            m_release = fds[0];
            if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) {
                _exit(100);
            }
            _exit(body(*this));
        }
        ::close(fds[0]);
        m_release = fds[1];
    }
    ~Child()
    {
        release();
        wait();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void release()
    {
        if (m_release != -1) {
            ::close(m_release);
            m_release = -1;
        }
    }
    // In the child: blocks until the parent calls release().
    void awaitRelease() const
    {
        char c;
        while (::read(m_release, &c, 1) > 0) {
        }
    }
    // The exit code, or -1 when the child did not exit normally.
    int wait()
    {
        if (m_pid <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    int m_status = -1;
};

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port)
{
    DriftvaleApplication::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return -1;
    }
    return fd.release();
}

// A blocking Unix socket connected to path, or -1.
inline int ConnectUnix(const std::string& path)
{
    DriftvaleApplication::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return -1;
    }
    return fd.release();
}

} // namespace dvtest
