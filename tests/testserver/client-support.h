#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Seconds any exchange of a test may stall before it fails instead of hanging.
constexpr uint32_t kClientTimeout = 5;
// The session token the requests carry; it must never reach the request log.
constexpr char kSessionToken[] = "tok-5ecret-5e55i0n";

// The "connect" request the daemon sends.
inline PObject ConnectRequest(bool do_ssl)
{
    PObject request;
    InitRequest(request, "connect");
    request["session"] = kSessionToken;
    request["view_id"] = static_cast<PObject::integer_type>(7);
    if (do_ssl) {
        request["do_ssl"] = true;
    }
    return request;
}

// One client connection to the server under test.
struct Client {
    explicit Client(int port, uint32_t timeout = kClientTimeout)
    {
        ch.SetTimeout(timeout);
        EXPECT_EQ(ProtoConnect(ch, "127.0.0.1", port), 0);
    }

    int Request(unsigned char command, const PObject& request, PObject& reply)
    {
        reply = PObject();
        return RunProtocol(ch, stream, command, request, reply);
    }
    int Connect(PObject& reply, bool do_ssl = false)
    {
        return Request(SCMD_REQUEST_CONNECT, ConnectRequest(do_ssl), reply);
    }

    Channel ch;
    PStream stream;
};

// The client error code a reply's "error" stands for; 0 without one.
inline int ReplyError(const PObject& reply)
{
    if (!reply.hasMember("error")) {
        return 0;
    }
    return ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
}

// Replaces a file the way a script is best changed under a running server:
// whole, under a new name, so the server never reads half of it.
inline void ReplaceFile(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".new";
    WriteFile(tmp, text);
    ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
}

// The lines of a file, without their newlines.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

} // namespace dvtest
