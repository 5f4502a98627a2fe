#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Where Debian installs the proxy; tests skip when it is absent.
constexpr const char* kTinyproxyPath = "/usr/bin/tinyproxy";

// True when the tinyproxy binary can be run.
bool TinyproxyInstalled();

// A tinyproxy process in the foreground on a free port of the loopback
// address listen (127.0.0.1 or ::1) for the life of the object, with a
// configuration written to a folder of its own. Basic authentication when a
// user is given; CONNECT only to connect_port when it is not 0, to any port
// otherwise.
class Tinyproxy {
public:
    Tinyproxy(const std::string& user, const std::string& password, uint16_t connect_port = 0,
              const std::string& listen = "127.0.0.1");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    // Once it accepts connections.
    bool Ready() const;
    uint16_t port() const { return m_port; }

private:
    TempDir m_dir;
    const int m_family;
    uint16_t m_port;
    pid_t m_pid = -1;
};

} // namespace dvtest
