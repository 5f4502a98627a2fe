#include "client/core/handlers/internal/local-target.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace LocalTarget {
namespace {

enum class Kind { MISSING, FOLDER, ENTRY, UNKNOWN };

Kind Examine(LocalFs& fs, const std::string& path)
{
    struct stat st;
    if (const int r = fs.Lstat(path, st); r != 0)
        return r == -ENOENT ? Kind::MISSING : Kind::UNKNOWN;
    return S_ISDIR(st.st_mode) ? Kind::FOLDER : Kind::ENTRY;
}

// Calls step with each parent of path below root, outermost first, until
// step returns non-zero; returns that, or 0.
template <typename Step>
int ForEachParent(const ustring& root, const ustring& path, Step step)
{
    const std::string_view view = path.view();
    for (size_t slash = view.find('/', 1); slash != std::string_view::npos;
         slash = view.find('/', slash + 1)) {
        const int r = step(std::string(root.view()).append(view.substr(0, slash)));
        if (r != 0)
            return r;
    }
    return 0;
}

} // namespace

int CheckParents(const ustring& root, const ustring& path, LocalFs& fs)
{
    return FindBlocker(root, path, fs).kind == Blocker::NONE ? 0 : -1;
}

Blocker FindBlocker(const ustring& root, const ustring& path, LocalFs& fs)
{
    Blocker blocker;
    ForEachParent(root, path, [&blocker, &fs](const std::string& parent) {
        switch (Examine(fs, parent)) {
        case Kind::MISSING:
            return 1;
        case Kind::FOLDER:
            return 0;
        case Kind::ENTRY:
            blocker.kind = Blocker::ENTRY;
            break;
        default:
            blocker.kind = Blocker::UNKNOWN;
            break;
        }
        blocker.full_path = parent.c_str();
        return 1;
    });
    return blocker;
}

bool IsLink(const ustring& full_path, LocalFs& fs)
{
    struct stat st;
    return fs.Lstat(full_path, st) == 0 && S_ISLNK(st.st_mode);
}

int MakeParents(const ustring& root, const ustring& path, LocalFs& fs)
{
    return ForEachParent(root, path, [&fs](const std::string& parent) {
        // Most parents exist already (the folder of the previous file): one
        // lstat tells so, where a mkdir first would fail and need it anyway.
        const Kind found = Examine(fs, parent);
        if (found != Kind::MISSING)
            return found == Kind::FOLDER ? 0 : -1;
        const int r = fs.Mkdir(parent, 0777);
        if (r == 0)
            return 0;
        // One made meanwhile must be a real folder.
        return r == -EEXIST && Examine(fs, parent) == Kind::FOLDER ? 0 : -1;
    });
}

} // namespace LocalTarget
