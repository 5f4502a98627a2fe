// Feeds arbitrary bytes, as a peer would send them, to PStream::Recv over a
// real channel on a Unix socket pair.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/channel/channel.h"
#include "lib/log/logger.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

namespace {

// The whole input waits in the socket before the receiver starts; larger
// inputs would not fit its buffer.
constexpr size_t kMaxInput = 65536;

void RemoveEntries(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                unlink((dir + "/" + name).c_str());
            }
        }
        closedir(d);
    }
}

// A private folder for the binaries that arrive without a path, and a
// logger that stays quiet about the malformed input it is fed.
class Workspace {
public:
    Workspace()
    {
        signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/pstream-fuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_dir = pattern;
        const std::string levels = m_dir + "/levels";
        if (FILE* f = std::fopen(levels.c_str(), "w")) {
            std::fputs("stream=0\nchannel_debug=0\nfile_op_debug=0\n", f);
            std::fclose(f);
        }
        Logger::Initialize(Logger::STDERR_LOGGER, "", levels.c_str(), 50);
    }
    ~Workspace()
    {
        RemoveEntries(received());
        rmdir(received().c_str());
        RemoveEntries(m_dir);
        rmdir(m_dir.c_str());
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string received() const { return m_dir + "/received"; }

private:
    std::string m_dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Workspace workspace;
    if (size > kMaxInput) {
        return 0;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    // The peer's bytes, then the end of its writing: a read past them fails
    // at once instead of waiting for the time-out.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(ends[1], data + sent, size - sent, 0);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    shutdown(ends[1], SHUT_WR);
    {
        Channel channel;
        channel.SetTimeout(5);
        if (channel.Open(ends[0], true) == 0) {
            PStream stream;
            stream.SetDefaultRecvLocation(workspace.received());
            PObject value;
            stream.Recv(channel, value);
        }
    }
    close(ends[1]);
    RemoveEntries(workspace.received());
    return 0;
}
