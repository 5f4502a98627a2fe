#pragma once

#include <string>
#include <vector>

#include "lib/util/home-dir.h"
#include "protocol/pobject.h"
#include "tests/support/notice-listener.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The file-manager extension as the daemon meets it: a temporary home folder
// that stands for the user's (HomePathOverride) for the life of the object,
// and a listener on the extension's socket in it that records each message.
class ExtensionRecorder {
public:
    ExtensionRecorder() : m_override(m_home.path()), m_listener(SocketPath()) {}

    const std::string& home() const { return m_home.path(); }
    std::string operator/(const std::string& rel) const { return m_home / rel; }
    std::string SocketPath() const { return m_home / ".driftvale-ipc-socket"; }

    // Every message sent to the extension so far, in order.
    std::vector<PObject> Drain() { return m_listener.Drain(); }

private:
    TempDir m_home;
    HomePathOverride m_override;
    NoticeListener m_listener;
};

} // namespace dvtest
