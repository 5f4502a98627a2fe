/*
 * Checks the notices that the daemon sends to the desktop client over TCP or a Unix socket, with a
 * listener in the test standing in for the client. A report call only hands its notice to a sender
 * and returns, so a test has to flush before it looks at what arrived, and a result of 0 does not
 * mean delivered. The listener comes first in each test because its address goes into the
 * settings. Settings and logger are shared by the whole process, so the fixture sets them up
 * through Use and resets them after the last flush.
 */
#include "client/core/daemon-services/ui-ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "client/core/daemon-services/settings.h"
#include "lib/log/logger.h"
#include "tests/support/daemon-config.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/notice-clock.h"
#include "tests/support/notice-listener.h"
#include "tests/support/scheduling-slack.h"

namespace {

using dvtest::CountOf;
using dvtest::DaemonConfig;
using dvtest::FixedNoticeClock;
using dvtest::ForeignListener;
using dvtest::NoticeListener;

// Clear of the ports the daemon process tests use.
constexpr int kFirstPort = 40000;
// The longest wait for the sender to finish its notices, not a fixed pause.
constexpr auto kFlush = std::chrono::seconds(10);

// Chosen to show losses on the way: the session id is 4294967303 and would become 7 if cut to 32
// bits, the new name is not plain ASCII, and both mode flags are set.
Event RenameEvent()
{
    Event e;
    e.m_type = Event::EV_RENAME;
    e.m_mode = Event::F_DIR | Event::F_SERVER;
    e.m_sess_id = 0x100000007ULL;
    e.m_path = "/Docs/old name";
    e.m_opt = "/Docs/new näme";
    return e;
}

// The plain counterpart: no mode flags and no second path, so the notice has to carry zeros and an
// empty opt.
Event ModifyEvent()
{
    Event e;
    e.m_type = Event::EV_MODIFY;
    e.m_sess_id = 7;
    e.m_path = "/a.txt";
    return e;
}

// The members every notice about a file carries, as the desktop client
// reads them.
void ExpectEventFields(const PObject& n, const Event& e)
{
    EXPECT_EQ(n["session_id"].asUInt64(), e.m_sess_id);
    EXPECT_TRUE(n["path"].isString());
    EXPECT_EQ(n["path"].asString(), e.m_path);
    // Must be present as a string even for an event without a second path, such as ModifyEvent.
    EXPECT_TRUE(n["opt"].isString());
    EXPECT_EQ(n["opt"].asString(), e.m_opt);
    EXPECT_EQ(n["is_dir"].asUInt64(), e.isDir() ? 1u : 0u);
    EXPECT_EQ(n["event_type"].asInt32(), static_cast<int32_t>(e.m_type));
    EXPECT_EQ(n["is_server"].asUInt64(), e.isServerEvent() ? 1u : 0u);
    EXPECT_EQ(n["report_time"].asUInt64(), static_cast<uint64_t>(FixedNoticeClock::kTime));
}

// A report call and the notice it must produce. extra_members counts the top-level members beyond
// those that all file notices share.
struct NoticeCase {
    const char* kind;
    std::function<int(const Event&)> send;
    size_t extra_members;
};

// Settings in force for the notices, and their log.
class UIIPCTest : public ::testing::Test {
protected:
    void Use(const std::map<std::string, std::string>& values)
    {
        // Values from an earlier call stay in conf unless they are set again, so a second call in
        // the same test adds to the first.
        for (const auto& [key, value] : values)
            conf[key] = value;
        // Loading only lays values over the present ones, so without this reset those of an
        // earlier configuration could remain.
        Settings::getInstance().restoreDefaults();
        ASSERT_EQ(Settings::getInstance().loadConfigSettings(conf.Write()), 0);
        Logger::Initialize(Logger::FILE_LOGGER, conf / "daemon.log", conf / "levels", 50);
    }
    void TearDown() override
    {
        // Comes first, while the logger and the settings that the sender may still use are in
        // place.
        UI_IPC::Flush(kFlush);
        Logger::Destroy();
        Settings::getInstance().restoreDefaults();
    }

    // Every kind of file notice, member by member, at the listener.
    void ExpectEachKindAt(NoticeListener& ui)
    {
        const NoticeCase cases[] = {
            {"recent_file", [](const Event& e) { return UI_IPC::ReportFileEventToUI(e, nullptr); }, 0},
            {"syncing_file", [](const Event& e) { return UI_IPC::ReportFileSyncingEventToUI(e, nullptr); },
             0},
            {"readonly_file", [](const Event& e) { return UI_IPC::ReportFileROToUI(e, nullptr); }, 0},
            {"no_perm_file", [](const Event& e) { return UI_IPC::ReportFileNoPermToUI(e, nullptr); }, 0},
            {"locked_file", [](const Event& e) { return UI_IPC::ReportFileLockedEventToUI(e, -23, nullptr); },
             1},
        };
        for (const Event& event : {RenameEvent(), ModifyEvent()}) {
            for (const NoticeCase& c : cases) {
                ASSERT_EQ(c.send(event), 0) << c.kind;
                ASSERT_TRUE(UI_IPC::Flush(kFlush));
                PObject n;
                ASSERT_TRUE(ui.Next(n)) << c.kind;
                EXPECT_EQ(n["notify"].asString(), c.kind);
                // Eight is the seven members checked in ExpectEventFields plus notify. The exact
                // count makes an unexpected member fail the test.
                EXPECT_EQ(n.asMap().size(), 8 + c.extra_members) << n.toString().c_str();
                ExpectEventFields(n, event);
                if (c.extra_members != 0) {
                    EXPECT_EQ(n["error"]["reason"].asString(), "file locked");
                    // Negative codes travel as unsigned 64-bit numbers, so -23 arrives as 2^64 -
                    // 23, which is 18446744073709551593.
                    EXPECT_EQ(n["error"]["code"].asUInt64(), static_cast<uint64_t>(int64_t{-23}));
                    EXPECT_EQ(n["error"].asMap().size(), 2u);
                }
            }
        }
        // Two notices go out before a single flush, so reading them back also checks that they
        // arrive in the order reported.
        ASSERT_EQ(UI_IPC::ReportSessionErrorToUI(3, 9, -17, nullptr), 0);
        ASSERT_EQ(UI_IPC::ReportConnectionErrorToUI(3, 0, -6, nullptr), 0);
        ASSERT_TRUE(UI_IPC::Flush(kFlush));
        PObject session, connection;
        ASSERT_TRUE(ui.Next(session));
        ASSERT_TRUE(ui.Next(connection));
        // The whole text is compared, which rules out further members. The error -17 shows as 2^64
        // - 17, and the session id appears under two names, as does the connection id in the
        // notice below.
        EXPECT_EQ(session.toString(),
                  "{\"conn_id\": 3, \"error_type\": 18446744073709551599, \"notify\": \"error\", "
                  "\"sess_id\": 9, \"session_id\": 9}");
        EXPECT_EQ(connection.toString(),
                  "{\"conn_id\": 3, \"connection_id\": 3, \"error_type\": 18446744073709551610, "
                  "\"notify\": \"error\", \"sess_id\": 0}");
    }

    DaemonConfig conf;
    // Lives as long as the fixture, so that report_time has a known value in every notice.
    FixedNoticeClock clock;
};

TEST_F(UIIPCTest, EachNoticeKindReachesATCPListener)
{
    // The process id spreads test processes that run at the same time: 1234 gives 40000 + 234 * 4
    // = 40936. The offset stays below 2000, and the other tests start 2000 apart, so their ranges
    // don't meet.
    NoticeListener ui(kFirstPort + (getpid() % 500) * 4);
    Use({{"ui_port", std::to_string(ui.port())}});
    ExpectEachKindAt(ui);
}

TEST_F(UIIPCTest, EachNoticeKindReachesAUnixListener)
{
    NoticeListener tcp(kFirstPort + 2000 + (getpid() % 500) * 4);
    NoticeListener ui(conf / "ui.sock");
    // The socket wins over the port.
    Use({{"ui_port", std::to_string(tcp.port())}, {"ui_socket_path", conf / "ui.sock"}});
    ExpectEachKindAt(ui);
    // The notices were flushed and read from the socket by now, so anything sent to the port as
    // well would be here.
    EXPECT_TRUE(tcp.Drain().empty());
}

TEST_F(UIIPCTest, AnAbortedOrUnaddressableNoticeIsGivenUp)
{
    NoticeListener ui(kFirstPort + 4000 + (getpid() % 500) * 4);
    Use({{"ui_port", std::to_string(ui.port())}});
    int abort_flag = 1;
    // A flag that is already set makes the call fail before anything is handed over; the count of
    // one below confirms it.
    EXPECT_EQ(UI_IPC::ReportFileEventToUI(ModifyEvent(), &abort_flag), -1);
    abort_flag = 0;
    EXPECT_EQ(UI_IPC::ReportFileEventToUI(ModifyEvent(), &abort_flag), 0);
    ASSERT_TRUE(UI_IPC::Flush(kFlush));
    EXPECT_EQ(ui.Drain().size(), 1u);

    // Port 0 can't be connected to, so the report fails at once instead of waiting in the sender.
    Use({{"ui_port", "0"}});
    EXPECT_EQ(UI_IPC::ReportSessionErrorToUI(1, 2, -1, nullptr), -1);
}

// A desktop client that accepts nothing, or none at all, holds up no
// reporter: the notices wait in the sender, not in the caller.
TEST_F(UIIPCTest, ASilentOrAbsentDesktopClientStallsNoReporter)
{
    NoticeListener stuck(kFirstPort + 6000 + (getpid() % 500) * 4);
    // A port of another test could be listening; a missing socket cannot.
    const std::map<std::string, std::string> clients[] = {{{"ui_port", std::to_string(stuck.port())}},
                                                          {{"ui_socket_path", conf / "absent.sock"}}};
    for (const auto& client : clients) {
        // In the second round the port of the first is still in conf, but the socket path takes
        // precedence over it.
        Use(client);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(UI_IPC::ReportFileEventToUI(ModifyEvent(), nullptr), 0);
        // The limit covers all 50 reports together, so even a short wait in each of them would add
        // up and show.
        EXPECT_LT(std::chrono::steady_clock::now() - start, dvtest::kSchedulingSlack);
    }
    stuck.Close();
}

// Whoever took the notice port first must not read the daemon's notices.
TEST_F(UIIPCTest, NoticesGoOnlyToAListenerOfOurOwnUser)
{
    // Exit 1 as soon as any byte of a notice arrives.
    ForeignListener listener(kFirstPort + 8000, [](int fd) {
        // Ends with 0 once three seconds pass without a new connection. A connection that brings
        // no byte is closed and the wait starts again, since connecting alone gives nothing away.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1)
                return 0;
            const int conn = accept(fd, nullptr, nullptr);
            pollfd q{conn, POLLIN, 0};
            char byte = 0;
            // A closed connection also counts as readable, so only a read that returns one byte
            // proves that data came.
            if (poll(&q, 1, 3000) == 1 && read(conn, &byte, 1) == 1)
                return 1;
            close(conn);
        }
    });
    ASSERT_GT(listener.port(), 0);
    Use({{"ui_port", std::to_string(listener.port())}});
    // Succeeds although the notice will be dropped: the owner of the listener is checked later, by
    // the sender.
    EXPECT_EQ(UI_IPC::ReportFileEventToUI(ModifyEvent(), nullptr), 0);
    // True means that the sender is done with the notice, not that somebody received it.
    EXPECT_TRUE(UI_IPC::Flush(kFlush));
    EXPECT_EQ(listener.Wait(), 0);
    EXPECT_EQ(CountOf(conf.Log(), "dropped: refused: the listener is not ours"), 1u) << conf.Log();
}

} // namespace
