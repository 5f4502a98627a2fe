/*
 * Turns a list file on disk into a copy request to Nautilus. DoContextMenuFileCopy opens the file
 * through OpenListFile, reads it with ReadAll, has ParseCopyList split it, deletes it and then
 * sends the sources and the destination as file URLs over the session bus. Any failure up to and
 * including parsing returns -1 and leaves the file where it is. The folder that the list must lie
 * in is shared state under g_folder_lock; a change counts for the calls that follow it.
 */
#include "ui-client/ui-client2/daemon/internal/context-menu-copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "include/mutex.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/ui-client2/daemon/copy-list.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"

namespace {

// A list names a handful of files; anything longer is not the extension's.
constexpr size_t kMaxListBytes = 1 << 20;

Mutex g_folder_lock;
std::string g_list_folder GUARDED_BY(g_folder_lock) = "/tmp";

// As order-handler names the list: by its real path.
std::string ListFolder()
{
    // Copied under the lock and resolved outside it, so that realpath's disk access does not hold
    // up SetContextMenuListFolder.
    std::string folder;
    {
        const MutexLock hold(g_folder_lock);
        folder = g_list_folder;
    }
    // realpath allocates its result, hence the free. It returns null when the folder cannot be
    // resolved, and the name then stays as it was set.
    char* real = realpath(folder.c_str(), nullptr);
    if (real != nullptr) {
        folder = real;
        free(real);
    }
    return folder;
}

// The list file's descriptor when path names one the extension wrote:
// directly in its folder, no link on the way, a regular file of ours.
DriftvaleApplication::UniqueFd OpenListFile(const std::string& path)
{
    const std::string folder = ListFolder();
    // The length test keeps substr in range and leaves name empty when nothing follows the slash;
    // the prefix itself is checked next. With folder "/tmp", "/tmp/list" gives "list" and passes,
    // while "/tmp/a/list" gives "a/list" and is refused for its slash.
    const std::string name = path.size() > folder.size() + 1 ? path.substr(folder.size() + 1) : std::string();
    if (path.compare(0, folder.size() + 1, folder + "/") != 0 || name.empty() ||
        name.find('/') != std::string::npos || name == "." || name == "..") {
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: metafile '%s' is not in '%s'", path.c_str(),
                  folder.c_str());
        return DriftvaleApplication::UniqueFd();
    }
    const DriftvaleApplication::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Opening relative to dir keeps the lookup in the folder just opened, even if that folder is
    // renamed meanwhile. O_NOFOLLOW fails on a link, and O_NONBLOCK keeps a FIFO without a writer
    // from blocking the open before fstat can refuse it.
    DriftvaleApplication::UniqueFd fd(
        dir ? openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat st {};
    // The tests look at the open descriptor, not the path, so they hold for the very file that
    // ReadAll will read.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: Failed to open metafile '%s'", path.c_str());
        return DriftvaleApplication::UniqueFd();
    }
    return fd;
}

bool ReadAll(int fd, std::string& bytes)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buf, static_cast<size_t>(n));
        // Tested after the append, so a list of exactly kMaxListBytes passes and bytes never grows
        // more than one buffer beyond it.
        if (bytes.size() > kMaxListBytes)
            return false;
    }
}

QString FileUrl(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
}

} // namespace

void SetContextMenuListFolder(const std::string& folder)
{
    const MutexLock hold(g_folder_lock);
    g_list_folder = folder;
}

int DoContextMenuFileCopy(const ustring& metafile)
{
    const std::string path(metafile.c_str(), metafile.length());
    const DriftvaleApplication::UniqueFd fd = OpenListFile(path);
    if (!fd)
        return -1;
    std::string bytes;
    if (!ReadAll(fd.get(), bytes)) {
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: Failed to read metafile '%s'", path.c_str());
        return -1;
    }
    std::string destination;
    std::vector<std::string> paths;
    switch (ParseCopyList(bytes, destination, paths)) {
    case CopyListResult::Ok:
        break;
    case CopyListResult::Empty:
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: Failed to read destination from metafile '%s'",
                  path.c_str());
        return -1;
    case CopyListResult::NoDestination:
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: metafile '%s' names no destination folder",
                  path.c_str());
        return -1;
    case CopyListResult::NotAPath:
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: metafile '%s' holds a line that is no path",
                  path.c_str());
        return -1;
    case CopyListResult::NoSource:
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: metafile '%s' contains no source path", path.c_str());
        return -1;
    }
    QStringList sources;
    for (const std::string& source : paths)
        sources << FileUrl(source);
    // In the extension's sticky folder nobody else can replace our file
    // between the checks and this.
    if (unlink(path.c_str()) != 0)
        LOG_ERROR(kMsgMgrLog, "DoContextMenuFileCopy: Failed to delete metafile '%s'", path.c_str());
    const QString destination_url = FileUrl(destination);
    LOG_INFO(kMsgMgrLog, "DoContextMenuFileCopy: destination = '%s'", destination_url.toUtf8().constData());
    for (const QString& source : sources)
        LOG_INFO(kMsgMgrLog, "DoContextMenuFileCopy: source = '%s'", source.toUtf8().constData());
    QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Nautilus", "/org/gnome/Nautilus",
                                                       "org.gnome.Nautilus.FileOperations", "CopyURIs");
    // The order sets the call's signature: first the string list of sources, then the single
    // destination string.
    call << sources << destination_url;
    // NoBlock sends without waiting for a reply, so the 0 returned below says nothing about
    // whether the copy took place.
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    return 0;
}
