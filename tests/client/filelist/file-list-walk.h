#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "client/filelist/file-list.h"

namespace filelisttest {

// One entry of a file list, as a walk from its end meets it.
struct Seen {
    std::string path;
    int flag;
    FileList::Attribute attr;
    bool operator==(const Seen& o) const { return path == o.path && flag == o.flag && attr == o.attr; }
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << s.path << " " << s.flag << " " << s.attr.toString();
}

// The entries from the list's end to its start.
inline std::vector<Seen> Walk(const FileList& list)
{
    std::vector<Seen> seen;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        seen.push_back(Seen{it->path.str(), it->flag, it->attr});
    return seen;
}

inline std::vector<std::string> Paths(const FileList& list)
{
    std::vector<std::string> paths;
    for (const Seen& s : Walk(list))
        paths.push_back(s.path);
    return paths;
}

} // namespace filelisttest
