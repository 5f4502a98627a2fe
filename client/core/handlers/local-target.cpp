#include "client/core/handlers/local-target.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace LocalTarget {
namespace {

enum class Kind { MISSING, FOLDER, ENTRY, UNKNOWN };

Kind Examine(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Kind::MISSING : Kind::UNKNOWN;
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

int CheckParents(const ustring& root, const ustring& path)
{
    return FindBlocker(root, path).kind == Blocker::NONE ? 0 : -1;
}

Blocker FindBlocker(const ustring& root, const ustring& path)
{
    Blocker blocker;
    ForEachParent(root, path, [&blocker](const std::string& parent) {
        switch (Examine(parent)) {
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

bool IsLink(const ustring& full_path)
{
    struct stat st;
    return ::lstat(full_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int MakeParents(const ustring& root, const ustring& path)
{
    return ForEachParent(root, path, [](const std::string& parent) {
        if (::mkdir(parent.c_str(), 0777) == 0)
            return 0;
        // An existing entry, or one made meanwhile, must be a real folder.
        return errno == EEXIST && Examine(parent) == Kind::FOLDER ? 0 : -1;
    });
}

} // namespace LocalTarget
