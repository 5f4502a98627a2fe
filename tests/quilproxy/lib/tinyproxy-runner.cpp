/*
 * Runs a real tinyproxy as a child process for as long as its object lives. The constructor writes
 * a configuration and spawns the program, Ready waits until its port takes connections, and the
 * destructor ends it. A failed start shows only in Ready, so callers must test that before using
 * the port.
 */
#include "tests/quilproxy/lib/tinyproxy-runner.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/quilproxy/lib/local-server.h"

extern char** environ;

namespace dvtest {

bool TinyproxyInstalled()
{
    return access(kTinyproxyPath, X_OK) == 0;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password, uint16_t connect_port,
                     const std::string& listen)
    : m_family(listen.find(':') == std::string::npos ? AF_INET : AF_INET6), m_port(FreePort())
{
    std::string conf = "Port " + std::to_string(m_port) + "\nListen " + listen +
                       "\nTimeout 30\nMaxClients 8\nLogLevel Info\nLogFile \"" + (m_dir / "tinyproxy.log") +
                       "\"\n";
    if (!user.empty())
        conf += "BasicAuth " + user + " " + password + "\n";
    // Without any ConnectPort line tinyproxy lets CONNECT reach every port.
    if (connect_port != 0)
        conf += "ConnectPort " + std::to_string(connect_port) + "\n";
    const std::string conf_path = m_dir / "tinyproxy.conf";
    WriteFile(conf_path, conf);
    // With -d tinyproxy stays in the foreground, so m_pid is the proxy itself and not a parent
    // that has already exited.
    const char* argv[] = {kTinyproxyPath, "-d", "-c", conf_path.c_str(), nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified, so -1 is put back for
    // Ready and the destructor to test.
    if (posix_spawn(&m_pid, kTinyproxyPath, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        m_pid = -1;
}

Tinyproxy::~Tinyproxy()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaps the child, and keeps m_dir in place until the process that logs into it has gone,
        // as members are destroyed after this body.
        waitpid(m_pid, nullptr, 0);
    }
}

bool Tinyproxy::Ready() const
{
    return m_pid > 0 && Eventually([this] { return static_cast<bool>(ConnectLocal(m_port, m_family)); });
}

} // namespace dvtest
