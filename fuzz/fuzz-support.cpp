/*
 * Gives fuzz targets a scratch folder, plain file writing and a socket pair loaded with input. The
 * folder is made by the first ScratchDir call and shared by later ones; FedSocket makes that call
 * too, for its signal setting. A failed folder, write or send aborts the process, while an
 * oversized input or a failed socketpair only leaves ok() false.
 */
#include "fuzz/fuzz-support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dvfuzz {

namespace {

class Scratch {
public:
    Scratch()
    {
        // A peer that closes early must fail a write, not end the process.
        signal(SIGPIPE, SIG_IGN);
        struct stat st {};
        const char* const base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/dv-fuzz.XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_dir = pattern;
    }
    ~Scratch()
    {
        // rmdir takes only an empty folder, so the entries go first.
        ClearDir(m_dir);
        rmdir(m_dir.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
};

} // namespace

const std::string& ScratchDir()
{
    static const Scratch scratch;
    return scratch.dir();
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked; the loop resumes at done. With size 0 it never
        // runs and the file stays empty.
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void ClearDir(const std::string& dir)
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

FedSocket::FedSocket(const uint8_t* data, size_t size)
{
    ScratchDir(); // sets SIGPIPE aside before the first write
    int ends[2];
    // 65536 bytes are accepted, 65537 refused; both members then stay -1.
    if (size > kMaxSocketInput || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    // Room for the whole input and for what the code under test answers.
    const int room = 4 * static_cast<int>(kMaxSocketInput);
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    size_t sent = 0;
    while (sent < size) {
        // Nothing reads the near end yet, so a blocking send on a full buffer would hang;
        // MSG_DONTWAIT makes it fail instead.
        const ssize_t n = send(ends[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::abort();
        }
        sent += static_cast<size_t>(n);
    }
    shutdown(ends[1], SHUT_WR);
    m_near = ends[0];
    m_far = ends[1];
}

FedSocket::~FedSocket()
{
    if (m_near >= 0) {
        close(m_near);
    }
    if (m_far >= 0) {
        close(m_far);
    }
}

int FedSocket::release()
{
    const int fd = m_near;
    // With -1 here the destructor skips the near end, which the caller must now close.
    m_near = -1;
    return fd;
}

} // namespace dvfuzz
