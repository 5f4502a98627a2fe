/*
 * Builds the first set of leave-out rules for a sync folder by walking the tree on disk.
 * filterOutSubTree opens the start folder, walk recurses through descriptors,
 * matchSelectiveSyncBlackList judges each sub-folder, and insertRule adds a path rule for a match
 * inside the sync folder. Children are opened relative to their parent's descriptor and links are
 * refused, so the walk stays in the tree it listed.
 */
#include "ui-client/ui-client2/periphery/default-black-list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QDir>
#include <QStandardPaths>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

const char kUiMgrLog[] = "ui_mgr_debug";

// The names of dir_fd's sub-folders, links left out, in the file system's
// order; dir_fd is closed.
std::vector<std::string> SubFolders(int dir_fd)
{
    std::vector<std::string> names;
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unset; only then is the entry's own type looked up,
        // without following a link.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

int OpenFolder(int at_fd, const char* name)
{
    return openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

DefaultBlackList::DefaultBlackList(const QString& path, BlackList2* black_list)
    : m_path(QDir::cleanPath(path)), m_black_list(black_list), m_cs(&black_list->GetFilter()->common)
{
    // Pairs with the GetFilter in the initializer list. Only the pointer to the common section is
    // kept, and insertRule writes through it under a Hold.
    m_black_list->ReturnFilter();
    for (const auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::MoviesLocation, QStandardPaths::PicturesLocation})
        m_home_white_list << QStandardPaths::standardLocations(location);
}

void DefaultBlackList::filterOutSubTree(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    const int fd = OpenFolder(AT_FDCWD, clean.toUtf8().constData());
    if (fd < 0) {
        LOG_WARNING(kUiMgrLog, "Cannot list %s: %s.", clean.toUtf8().constData(), strerror(errno));
        return;
    }
    walk(fd, clean == "/" ? QString() : clean);
}

void DefaultBlackList::walk(int dir_fd, const QString& dir_path)
{
    // The listing closes its descriptor, so keep one to open the children by.
    const int at_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    const std::vector<std::string> names = SubFolders(dir_fd);
    if (at_fd < 0)
        return;
    const QString base = m_path == "/" ? QString() : m_path;
    for (const std::string& name : names) {
        const QString path = dir_path + "/" + QString::fromStdString(name);
        if (matchSelectiveSyncBlackList(QFileInfo(path))) {
            // With the sync folder "/home/u/sync", the path "/home/u/sync/a/b" gives the rule
            // "/a/b". The slash after base keeps a sibling such as "/home/u/sync2" from counting
            // as inside.
            if (path.startsWith(base + "/"))
                insertRule(BlackList2::FILTER_KEY_PATH, path.mid(base.size()));
            continue;
        }
        // A folder that cannot be opened, or was replaced by a link since the listing, is passed
        // over without a rule.
        const int fd = OpenFolder(at_fd, name.c_str());
        if (fd >= 0)
            walk(fd, path);
    }
    close(at_fd);
}

void DefaultBlackList::initializeCommonBlackPrefix()
{
    insertRule(BlackList2::FILTER_KEY_PREFIX, ".");
}

bool DefaultBlackList::matchSelectiveSyncBlackList(const QFileInfo& folder) const
{
    // By the effective ids, which decide what the walk and the daemon may do.
    const QString native = QDir::toNativeSeparators(folder.filePath());
    if (faccessat(AT_FDCWD, native.toUtf8().constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return true;
    if (isFileLocked(ustring(native.toUtf8().constData()), R_OK | W_OK))
        return true;
    // Past this test only direct children of home are left: one that is no standard location is
    // left out. Anything deeper, such as a folder inside documents, is kept.
    if (QDir::cleanPath(folder.absolutePath()) != QDir::cleanPath(QDir::homePath()))
        return false;
    return !m_home_white_list.contains(QDir::cleanPath(folder.absoluteFilePath()));
}

void DefaultBlackList::insertRule(BlackList2::FilterKey key, const QString& text)
{
    // Held for one rule at a time, so a reader of the black list can get in during a long walk.
    const BlackList2::Hold hold(*m_black_list);
    if (BlackList2::InsertFilter(m_cs, key, ustring(text.toUtf8().constData())) < 0)
        LOG_WARNING(kUiMgrLog, "Cannot add the default rule %s.", text.toUtf8().constData());
}
