/*
 * Lays out one folder for a daemon and writes its configuration there. The constructor fills
 * values with default paths, which callers may change or erase before Write turns them into
 * "client.conf". Prepare writes the level file and the system filter at their default places in
 * the folder, whatever values says by then. Both go through WriteFileDurably, so a reader finds
 * the old file or the complete new one.
 */
#include "testclient/client-conf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "libquilcat/lib/io/unique-fd.h"

namespace {

// The daemon's components; any other logs at WARNING.
constexpr const char* kComponents[] = {
    "client_debug",
    "ipc",
    "channel_ui_debug",
    "worker_debug",
    "syncer_debug",
    "detector_debug",
    "long_poll_manager_debug",
    "long_poller_debug",
    "connection_debug",
};
constexpr unsigned kPrivateFile = 0600;

} // namespace

const char kEmptyFilter[] = "[Version]\nmajor = 1\nminor = 1\n";
const char kEveryFileWhiteList[] = "[Version]\nmajor = 1\nminor = 1\n\n[File]\nwhite_ext = \"*\"\n";

int WriteFileDurably(const std::string& path, const std::string& bytes, unsigned mode)
{
    // In the same folder as path, because rename replaces a file atomically only within one file
    // system.
    const std::string tmp = path + ".tmp";
    DriftvaleApplication::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return -errno;
    // A write may take fewer bytes than asked: of 10 bytes, 6 written leave done at 6 and the next
    // round asks for 4.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since unlink may overwrite errno.
            const int e = errno;
            unlink(tmp.c_str());
            return -e;
        }
        done += static_cast<size_t>(n);
    }
    // The order matters: the bytes must be on disk before the rename makes them visible under
    // path. release() gives up the descriptor, so that fd does not close it a second time.
    if (fsync(fd.get()) != 0 || close(fd.release()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return -e;
    }
    return 0;
}

ClientConf::ClientConf(std::string folder) : m_folder(std::move(folder))
{
    // Assigned in the body because values is declared before m_folder: in the initializer list the
    // folder would not be set yet.
    values = {
        {"pid_file_path", *this / "daemon.pid"},         {"log_file_path", LogPath()},
        {"log_level_file_path", *this / "levels"},       {"fstat_db_path", *this / "file-status.sqlite"},
        {"filter_db_path", *this / "filter.sqlite"},     {"history_db_path", *this / "history.sqlite"},
        {"system_filter_path", *this / "system.filter"},
    };
}

std::string ClientConf::operator/(const std::string& rel) const
{
    return m_folder + "/" + rel;
}

int ClientConf::Prepare() const
{
    std::string levels;
    for (const char* component : kComponents)
        levels += std::string(component) + "=" + std::to_string(log_level) + "\n";
    const int r = WriteFileDurably(*this / "levels", levels, kPrivateFile);
    return r != 0 ? r : WriteFileDurably(*this / "system.filter", kEmptyFilter, kPrivateFile);
}

int ClientConf::Write() const
{
    std::string text;
    // An erased key leaves no line, while an empty value still leaves "key=".
    for (const auto& [key, value] : values)
        text += key + "=" + value + "\n";
    return WriteFileDurably(path(), text, kPrivateFile);
}
