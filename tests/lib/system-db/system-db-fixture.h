/*
 * Gives each test a fresh database in its own temporary directory, opened through the static
 * SystemDB interface before the body runs and closed after it. Tests write through SystemDB and
 * check the stored rows through a second SQLite connection, or the other way round. The helpers
 * add connections and sessions with known values and hand back the ids that SystemDB assigned.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "lib/system-db/system-db.h"
#include "tests/lib/system-db/client-db-layout.h"
#include "tests/support/temp-dir.h"

namespace systemdbtest {

using clientdbtest::RawDb;
using clientdbtest::Row;
using clientdbtest::Rows;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits.
inline mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A new "sys.sqlite" open through SystemDB, and a second connection to it.
class SystemDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SystemDB::initialize(Path()), 0); }
    void TearDown() override { SystemDB::destroy(); }

    std::string Path() const { return dir / "sys.sqlite"; }
    // Opened on first use, so a test that never calls it runs with a single connection.
    RawDb& Raw()
    {
        if (!raw)
            raw = std::make_unique<RawDb>(Path());
        return *raw;
    }

    // A connection with every stored field set to something other than its
    // default.
    static ConnectionInfo FullConnection(const std::string& bh_id)
    {
        ConnectionInfo info;
        info.c_mode = CM_DDNS;
        info.server_name = "nas.example";
        info.server_ip = "192.0.2.7";
        info.server_port = 6690;
        info.hopwire_mode = "LAN";
        info.username = "alice";
        info.password = "account-secret";
        info.bh_id = bh_id;
        info.session = "session-token-1234";
        info.protocol_version = 70;
        info.computer_name = "desk";
        info.use_ssl = true;
        info.ssl_allow_untrust = true;
        info.ssl_signature = "ab:cd";
        info.version_info = {6, 2, 3333};
        return info;
    }
    static ProxyInfo FullProxy()
    {
        ProxyInfo proxy;
        proxy.use_proxy = true;
        proxy.use_sys_proxy = true;
        proxy.proxy_ip = "proxy.example";
        proxy.proxy_port = 3128;
        proxy.user_name = "bob";
        proxy.password = "proxy-secret";
        proxy.domain = "CORP";
        proxy.host = "ws1";
        return proxy;
    }
    static TunnelInfo FullTunnel()
    {
        TunnelInfo tunnel;
        tunnel.use_tunnel = true;
        tunnel.tunnel_ip = "relay.example";
        tunnel.tunnel_port = 443;
        return tunnel;
    }
    uint64_t AddConnection(const std::string& bh_id = "bh-1")
    {
        ConnectionInfo info = FullConnection(bh_id);
        EXPECT_EQ(SystemDB::setConnectionEntry(info, FullProxy(), FullTunnel()), 0);
        // setConnectionEntry writes the new id into info, which is why info is a named local and
        // not a temporary.
        return info.conn_id;
    }
    uint64_t AddSession(const std::string& folder, uint64_t conn_id, bool enabled = true,
                        const std::string& share = "share", uint64_t view_id = 11)
    {
        SessionInfo info;
        info.share_name = share;
        info.view_id = view_id;
        info.node_id = 5;
        info.share_version = 2;
        info.sync_folder = folder;
        info.conn_id = conn_id;
        info.perm_mode = PERM_DOMAIN;
        // is_read_only stays at its default here; tests that need it set it later.
        info.is_daemon_enable = enabled;
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        return info.session_id;
    }

    dvtest::TempDir dir;
    // Declared after dir, so it is destroyed first and the connection closes before dir goes.
    std::unique_ptr<RawDb> raw;
};

} // namespace systemdbtest
