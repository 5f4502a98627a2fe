#pragma once

#include <string>

#include <gtest/gtest.h>

#include "testclient/notice-receiver.h"

namespace dvtest {

// The desktop client's notice listener (NoticeReceiver), failing the test
// when it cannot listen.
class NoticeListener : public NoticeReceiver {
public:
    // TCP, the first free port from start_port on (the desktop client's
    // "ui_port").
    explicit NoticeListener(int start_port) : NoticeReceiver(start_port)
    {
        EXPECT_GT(port(), 0) << "no free port from " << start_port;
    }
    explicit NoticeListener(const std::string& socket_path) : NoticeReceiver(socket_path)
    {
        EXPECT_TRUE(ok()) << socket_path;
    }
};

} // namespace dvtest
