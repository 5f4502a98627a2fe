#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/daemon/internal/command-loop.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/command-sender.h"
#include "tests/support/daemon-config.h"
#include "tests/support/daemon-process.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/notice-listener.h"

namespace {

using dvtest::Action;
using dvtest::CommandResult;
using dvtest::CountOf;
using dvtest::DaemonConfig;
using dvtest::DaemonProcess;
using dvtest::ForeignListener;
using dvtest::NoticeListener;
using dvtest::SendCommand;

constexpr int kFirstUIPort = 24000;

const char kUsage[] = "* Controling application: \n"
                      "    Control <action>\n"
                      "\n"
                      "* Controling session: \n"
                      "    ControlSession <action> <session_id> \n"
                      "\n"
                      "* Supported actions: \n"
                      "    stop\n"
                      "    link\n"
                      "    unlink\n"
                      "    pause\n"
                      "    resume\n"
                      "    reload_setting\n"
                      "    reload_session\n"
                      "    add_session\n"
                      "    remove_session\n"
                      "\n";

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The socket file appears at its bind, a moment before the daemon listens
// on it: the daemon's own line says it is ready for a command.
bool ListensWithin(const DaemonProcess& daemon, const std::string& path, int ms)
{
    const std::string line = "daemon is listening on socket " + path;
    for (int waited = 0; waited < ms && daemon.Stdout().find(line) == std::string::npos; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return daemon.Stdout().find(line) != std::string::npos;
}

using dvtest::IsBareAck;

// A notice listener with the port right above its own held: other programs
// take and free the ports around all the time, so only a port held here is
// known to be taken when the daemon looks for one.
struct ListenerWithNextPortTaken {
    explicit ListenerWithNextPortTaken(int start_port)
    {
        for (int start = start_port; start < start_port + 400; start += 2) {
            ui = std::make_unique<NoticeListener>(start);
            held = ui->port() > 0 && taken.prepare(ui->port() + 1) == ui->port() + 1;
            if (held)
                return;
        }
    }

    std::unique_ptr<NoticeListener> ui;
    IPCListener taken;
    bool held = false;
};

// Connects to 127.0.0.1 at port and ends its side without sending a byte.
// It holds the socket until the daemon lets go of the connection: the daemon
// learns a TCP peer's user from the peer's open socket, and refuses one that
// closed before it looked.
void SayNothing(int port)
{
    const DriftvaleApplication::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(shutdown(fd.get(), SHUT_WR), 0);
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the daemon keeps the connection";
    char byte = 0;
    EXPECT_EQ(read(fd.get(), &byte, 1), 0);
}

// Connected to the Unix command socket at path, writing the first bytes of
// a request one at a time, every pause, until bytes run out; then it stays
// silent with the connection open until it goes.
class SlowPeer {
public:
    SlowPeer(const std::string& path, size_t bytes, std::chrono::milliseconds pause)
        : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_connected = m_fd && connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (m_connected)
            m_writer = std::thread([this, bytes, pause] {
                // A map whose first key announces 64 bytes: never a whole request.
                const char start[] = "\x42\x10\x00\x40"
                                     "aaaaaaaaaaaa";
                for (size_t i = 0; i < bytes && i < sizeof start - 1; ++i) {
                    std::this_thread::sleep_for(pause);
                    if (send(m_fd.get(), start + i, 1, MSG_NOSIGNAL) != 1)
                        return;
                }
            });
    }
    ~SlowPeer()
    {
        if (m_writer.joinable())
            m_writer.join();
    }
    SlowPeer(const SlowPeer&) = delete;
    SlowPeer& operator=(const SlowPeer&) = delete;

    bool connected() const { return m_connected; }

private:
    DriftvaleApplication::UniqueFd m_fd;
    bool m_connected = false;
    std::thread m_writer;
};

// A foreground daemon on a Unix command socket: no announcement needed.
struct SocketDaemon {
    explicit SocketDaemon(const std::map<std::string, std::string>& extra = {})
    {
        for (const auto& [key, value] : extra)
            conf[key] = value;
        conf["is_foreground"] = "true";
        conf["socket_path"] = socket_path;
        conf["worker_count"] = "2";
        daemon = std::make_unique<DaemonProcess>(std::vector<std::string>{conf.Write()});
        EXPECT_TRUE(ListensWithin(*daemon, socket_path, 10000)) << daemon->Stdout();
    }

    DaemonConfig conf;
    const std::string socket_path = conf / "cmd.sock";
    std::unique_ptr<DaemonProcess> daemon;
};

TEST(DaemonProcessTest, MoreThanTwoArgumentsEndAtOnceWithoutOutput)
{
    DaemonProcess daemon({"a", "b", "c"});
    EXPECT_EQ(daemon.Wait(), 255);
    EXPECT_EQ(daemon.Stdout(), "");
    EXPECT_EQ(daemon.Stderr(), "");
}

TEST(DaemonProcessTest, ALogFileThatCannotBeOpenedEndsTheBackgroundDaemon)
{
    DaemonConfig conf;
    conf["log_file_path"] = conf / "missing/daemon.log";
    DaemonProcess daemon({conf.Write(), "1024"});
    EXPECT_EQ(daemon.Wait(), 255);
    EXPECT_EQ(daemon.Stderr(), "Driftvale: client is not enabled " + (conf / "missing/daemon.log") + " " +
                                   (conf / "levels") + "\n");
    EXPECT_FALSE(Exists(conf / "daemon.pid"));
}

TEST(DaemonProcessTest, OverTCPTheDaemonAnnouncesItsPortAndServesUntilStop)
{
    // The port right above ui_port is taken: the next free one is used.
    const ListenerWithNextPortTaken ports(kFirstUIPort + (getpid() % 500) * 4);
    ASSERT_TRUE(ports.held) << "no free pair of ports";
    NoticeListener& ui = *ports.ui;
    const int taken_port = ui.port() + 1;
    DaemonConfig conf;
    conf["is_foreground"] = "true";
    conf["ui_port"] = std::to_string(ui.port());
    conf["worker_count"] = "100";
    DaemonProcess daemon({conf.Write()});

    PObject announcement;
    ASSERT_TRUE(ui.Next(announcement, 10000)) << daemon.Stdout();
    ASSERT_TRUE(announcement.isMap());
    EXPECT_EQ(announcement.asMap().size(), 1u);
    const int port = static_cast<int>(announcement["daemon_port"].asUInt64());
    EXPECT_GT(port, taken_port);
    EXPECT_NE(daemon.Stdout().find(kUsage), std::string::npos) << daemon.Stdout();
    EXPECT_EQ(dvtest::ReadFile(conf / "daemon.pid"), std::to_string(daemon.pid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat((conf / "daemon.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A client that goes away without a request costs one ERROR.
    ASSERT_NO_FATAL_FAILURE(SayNothing(port));
    PObject empty_map;
    empty_map.asMap();
    PObject reply;
    EXPECT_EQ(SendCommand(port, empty_map, reply), CommandResult::kReplied);
    EXPECT_TRUE(IsBareAck(reply)) << reply.toString().c_str();
    EXPECT_EQ(CountOf(daemon.Stdout(), "Failed to recieve message from channel."), 1u) << daemon.Stdout();

    PObject none;
    EXPECT_EQ(SendCommand(port, Action("stop"), none), CommandResult::kNoReply);
    EXPECT_EQ(daemon.Wait(), 0);
    EXPECT_FALSE(Exists(conf / "daemon.pid"));
    const std::string out = daemon.Stdout();
    EXPECT_EQ(CountOf(out, "[WARNING] daemon-main.cpp"), 1u) << out;
    EXPECT_EQ(CountOf(out, "worker_count 100 is outside 0-64; 3 workers are used"), 1u) << out;
}

TEST(DaemonProcessTest, OnAUnixSocketNothingIsAnnouncedAndTheSocketGoesAtExit)
{
    NoticeListener ui(kFirstUIPort + 2000 + (getpid() % 500) * 4);
    SocketDaemon d({{"ui_port", std::to_string(ui.port())}});
    IPCSender tcp;
    EXPECT_NE(tcp.connect(ui.port() + 1), 0) << "no TCP command port";
    PObject reply;
    ASSERT_EQ(SendCommand(d.socket_path, Action("reload_setting"), reply), CommandResult::kReplied);
    EXPECT_TRUE(IsBareAck(reply));
    d.daemon->Signal(SIGTERM);
    EXPECT_EQ(d.daemon->Wait(), 0);
    EXPECT_FALSE(Exists(d.socket_path));
    PObject announcement;
    EXPECT_FALSE(ui.Next(announcement, 0));
    EXPECT_EQ(CountOf(d.daemon->Stdout(), "<<< Unknown IPC action: reload_setting"), 1u);
}

TEST(DaemonProcessTest, EachStopSignalWhileLinkedJoinsTheTasksAndExits)
{
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SocketDaemon d;
        PObject reply;
        ASSERT_EQ(SendCommand(d.socket_path, Action("link"), reply), CommandResult::kReplied);
        ASSERT_TRUE(IsBareAck(reply)) << reply.toString().c_str() << d.daemon->Stdout();
        const auto sent = std::chrono::steady_clock::now();
        d.daemon->Signal(sig);
        EXPECT_EQ(d.daemon->Wait(3000), 0) << "signal " << sig;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
        const std::string out = d.daemon->Stdout();
        EXPECT_EQ(CountOf(out, "unlink daemon"), 1u) << out;
        EXPECT_EQ(CountOf(out, "Remove all long pollers."), 1u) << out;
        EXPECT_FALSE(Exists(d.conf / "daemon.pid"));
    }
}

// A peer of our own user that sends nothing, or a byte now and then, has
// a few seconds for its whole request: the command after it is served
// within that bound, and so is a stop signal while it holds the port.
TEST(DaemonProcessTest, ASilentOrTricklingPeerIsCutOffAtTheRequestDeadline)
{
    struct Case {
        const char* name;
        size_t bytes;
        std::chrono::milliseconds pause;
    };
    const std::chrono::seconds bound(kCommandRequestDeadline + 3);
    for (const Case& c : {Case{"silent", 0, std::chrono::milliseconds(0)},
                          Case{"trickling", 12, std::chrono::milliseconds(400)}}) {
        SCOPED_TRACE(c.name);
        SocketDaemon d;
        {
            SlowPeer peer(d.socket_path, c.bytes, c.pause);
            ASSERT_TRUE(peer.connected());
            // The peer is accepted first; the command waits behind it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto sent = std::chrono::steady_clock::now();
            PObject reply;
            ASSERT_EQ(SendCommand(d.socket_path, Action("reload_setting"), reply), CommandResult::kReplied);
            EXPECT_TRUE(IsBareAck(reply));
            EXPECT_LT(std::chrono::steady_clock::now() - sent, bound) << d.daemon->Stdout();
        }
        EXPECT_EQ(CountOf(d.daemon->Stdout(), "[WARNING] command-loop.cpp"), 1u) << d.daemon->Stdout();

        SlowPeer holder(d.socket_path, c.bytes, c.pause);
        ASSERT_TRUE(holder.connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto signalled = std::chrono::steady_clock::now();
        d.daemon->Signal(SIGTERM);
        EXPECT_EQ(d.daemon->Wait(5000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    }
}

TEST(DaemonProcessTest, AUIPortWithoutRoomForTheListenerIsAStartUpError)
{
    for (const char* port : {"0", "-5", "65535"}) {
        DaemonConfig conf;
        conf["is_foreground"] = "true";
        conf["ui_port"] = port;
        DaemonProcess daemon({conf.Write()});
        EXPECT_EQ(daemon.Wait(), 0) << port;
        EXPECT_EQ(CountOf(daemon.Stdout(), "[ERROR]"), 1u) << daemon.Stdout();
        EXPECT_EQ(CountOf(daemon.Stdout(), std::string("ui_port ") + port + " is outside 1-65534"), 1u);
    }
}

// Any account can listen on a loopback port: one of another user must not
// learn the daemon's port. The child, as that user, exits 0 when the daemon
// connected and closed without sending a byte.
TEST(DaemonProcessTest, TheAnnouncementGoesOnlyToAListenerOfOurOwnUser)
{
    // A raw listener: IPCListener's own check would drop the daemon.
    ForeignListener listener(kFirstUIPort + 4000, [](int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return 2;
        const int conn = accept(fd, nullptr, nullptr);
        pollfd q{conn, POLLIN, 0};
        char byte = 0;
        return poll(&q, 1, 5000) == 1 && read(conn, &byte, 1) == 0 ? 0 : 1;
    });
    ASSERT_GT(listener.port(), 0);

    DaemonConfig conf;
    conf["is_foreground"] = "true";
    conf["ui_port"] = std::to_string(listener.port());
    DaemonProcess daemon({conf.Write()});
    EXPECT_EQ(daemon.Wait(), 0);
    EXPECT_EQ(listener.Wait(), 0);
    const std::string out = daemon.Stdout();
    EXPECT_EQ(CountOf(out, "[WARNING]"), 1u) << out;
    EXPECT_EQ(CountOf(out, "failed to send daemon port back to ui"), 1u) << out;
}

TEST(DaemonProcessTest, APidFileThatCouldNotBeWrittenIsNotRemoved)
{
    DaemonConfig conf;
    ASSERT_EQ(symlink((conf / "missing/elsewhere.pid").c_str(), (conf / "link.pid").c_str()), 0);
    conf["pid_file_path"] = conf / "link.pid";
    conf["is_foreground"] = "true";
    conf["socket_path"] = conf / "cmd.sock";
    DaemonProcess daemon({conf.Write()});
    ASSERT_TRUE(ListensWithin(daemon, conf / "cmd.sock", 10000));
    PObject none;
    EXPECT_EQ(SendCommand(conf / "cmd.sock", Action("stop"), none), CommandResult::kNoReply);
    EXPECT_EQ(daemon.Wait(), 0);
    EXPECT_TRUE(Exists(conf / "link.pid"));
    EXPECT_EQ(CountOf(daemon.Stdout(), "failed to create pid file at '" + (conf / "link.pid") + "'"), 1u);
}

} // namespace
