#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "client/core/daemon-services/settings.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "lib/ipc/message-sender.h"
#include "lib/log/logger.h"
#include "protocol/pobject.h"
#include "tests/support/command-sender.h"
#include "tests/support/daemon-config.h"
#include "tests/support/extension-recorder.h"

namespace dvtest {

inline PObject Request(const char* action)
{
    PObject request;
    request["action"] = action;
    return request;
}

// A "link_connection" or "reload_connection" of a plain connection to a
// server on 127.0.0.1 at port.
inline PObject ConnectionRequest(const char* action, uint64_t id, int port, const char* token)
{
    PObject request;
    request["action"] = action;
    request["connection_id"] = id;
    request["server_ip"] = "127.0.0.1";
    request["server_port"] = static_cast<uint64_t>(port);
    request["session"] = token;
    request["use_ssl"] = false;
    request["package_version"] = static_cast<uint64_t>(3501);
    return request;
}

// DriftvaleApp in process, its command thread running, on a client.conf
// whose paths lie in a temporary folder, with the file-manager extension
// recorded in a temporary home.
class DriftvaleAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process's message sender thread, which the first notice or
        // emblem message would start, runs before any thread is counted.
        MessageSender::Shared();
        conf["worker_count"] = worker_count;
        Configure();
        ASSERT_EQ(app.run(), 0);
    }
    void TearDown() override
    {
        app.kill();
        Logger::Destroy();
    }

    // Set by a suite's constructor; "0" for suites that take the pools'
    // events themselves.
    std::string worker_count = "2";

    void Configure()
    {
        Settings& settings = Settings::getInstance();
        settings.restoreDefaults();
        ASSERT_EQ(settings.loadConfigSettings(conf.Write()), 0);
        Logger::Initialize(Logger::FILE_LOGGER, conf / "daemon.log", conf / "levels", 50);
    }

    PObject Command(const PObject& request)
    {
        PObject reply;
        EXPECT_EQ(app.send_message(request, reply), 0);
        return reply;
    }

    ExtensionRecorder extension;
    DaemonConfig conf;
    DriftvaleApp app;
};

} // namespace dvtest
