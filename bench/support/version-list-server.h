#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testserver/test-server.h"

namespace dvbench {

// The test server in process with one account (user, password "pa55-w0rd"),
// one share (view) and a file at path with count changes, started; aborts
// when any of it fails, as a benchmark has nothing to measure then.
inline void StartVersionListServer(TestServer& server, const char* user, uint64_t view, const char* path,
                                   int count)
{
    std::string error;
    PObject account;
    account["name"] = user;
    account["password"] = "pa55-w0rd";
    account["uid"] = static_cast<PObject::integer_type>(1026);
    PObject share;
    share["name"] = "reports";
    share["privilege"][user] = "read-write";
    if (server.accounts().SetAccount(account, error) != 0 ||
        server.accounts().SetShare(view, share, error) != 0) {
        std::abort();
    }
    for (int i = 0; i < count; ++i) {
        PObject record;
        record["path"] = path;
        record["file"]["hash"] = "0123456789abcdef0123456789abcdef";
        record["file"]["size"] = static_cast<PObject::integer_type>(1000 + i);
        record["mtime"]["mtime"] = static_cast<PObject::integer_type>(1700000000 + i);
        record["ctime"] = static_cast<PObject::integer_type>(1690000000);
        record["client_id"] = "laptop";
        record["unix_perm"]["uid"] = static_cast<PObject::integer_type>(1026);
        record["unix_perm"]["gid"] = static_cast<PObject::integer_type>(100);
        server.changes().Append(view, record);
    }
    if (server.Start(error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
}

} // namespace dvbench
