#pragma once

#include <string>

#include <gtest/gtest.h>

#include "include/system-db-data.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace uicoretest {

// Finds the path to the test server and logs alice in as the wizard does,
// then stores the connection (and its new id) in "sys.sqlite".
inline void LogIn(const dvtest::UiServer& server, ConnectionEntry& entry)
{
    ConnectionInfo& info = entry.connection_info;
    info.server_name = "localhost:" + std::to_string(server.port());
    info.username = dvtest::kAlice;
    info.password = dvtest::kAlicePassword;
    info.computer_name = "pc-test";
    info.linked = 1;
    ASSERT_EQ(ProtoProxyConnectTest(&info, &entry.proxy_info, &entry.tunnel_info, nullptr, nullptr), 0);
    ASSERT_EQ(ProBHGetSvrAuth(&info, entry.proxy_info, entry.tunnel_info, true), 0);
    ASSERT_EQ(SystemDB::setConnectionEntry(info, entry.proxy_info, entry.tunnel_info), 0);
}

} // namespace uicoretest
