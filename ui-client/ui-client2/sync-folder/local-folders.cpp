/*
 * Reads, creates and renames folders on the local disk with direct system calls. System() bundles
 * the two readers with the home folder and the install root into the table the widget works
 * through, while MakeFolderIn and RenameFolderIn stand on their own. Those two first refuse a name
 * that is not plain, then open the parent and work relative to its descriptor. They return 0 or an
 * errno value, whereas the readers return 0 or -1.
 */
#include "ui-client/ui-client2/sync-folder/local-folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <QDir>

#include "ui-client/ui-client2/selective_sync/session-filter-file.h"

namespace {

// CIFS is missing from linux/magic.h.
constexpr uint32_t kCifsMagic = 0xFF534D42;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

int ListFolders(const std::string& path, std::vector<std::string>& names)
{
    // O_NOFOLLOW makes the open fail when path itself is a link; links in its earlier parts are
    // still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir takes the descriptor over only on success, so after a failure it has to be closed
    // here.
    if (!dir) {
        ::close(fd);
        return -1;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not fill in d_type; the entry is then looked up without following a
        // link, and left out if that fails.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        if (is_dir)
            names.push_back(name);
    }
    return 0;
}

int FileSystemType(const std::string& path, uint32_t& type)
{
    struct statfs sfs {};
    if (::statfs(path.c_str(), &sfs) != 0)
        return -1;
    type = static_cast<uint32_t>(sfs.f_type);
    return 0;
}

// The parent folder by a descriptor, so that both names are taken in the
// same folder even if its path changes meanwhile.
class ParentFolder {
public:
    explicit ParentFolder(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~ParentFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ParentFolder(const ParentFolder&) = delete;
    ParentFolder& operator=(const ParentFolder&) = delete;
    int fd() const { return m_fd; }

private:
    const int m_fd;
};

// One entry's own name: never a path, never the folder itself or its parent.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

LocalFolderAccess LocalFolderAccess::System()
{
    return LocalFolderAccess{ListFolders, FileSystemType, QDir::homePath(), SessionFilterFile::InstallRoot()};
}

bool IsNetworkFileSystemType(uint32_t type)
{
    return type == NFS_SUPER_MAGIC || type == kCifsMagic;
}

int MakeFolderIn(const std::string& parent, const std::string& name)
{
    if (!IsPlainName(name))
        return EINVAL;
    const ParentFolder folder(parent);
    if (folder.fd() < 0)
        return errno;
    // The result, errno included, is taken before folder's destructor closes the descriptor. The
    // umask still cuts the mode 0777.
    return ::mkdirat(folder.fd(), name.c_str(), 0777) == 0 ? 0 : errno;
}

int RenameFolderIn(const std::string& parent, const std::string& from, const std::string& to)
{
    if (!IsPlainName(from) || !IsPlainName(to))
        return EINVAL;
    const ParentFolder folder(parent);
    if (folder.fd() < 0)
        return errno;
    return ::renameat2(folder.fd(), from.c_str(), folder.fd(), to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}
