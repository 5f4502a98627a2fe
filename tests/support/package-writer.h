#pragma once

#include <string>
#include <vector>

namespace dvtest {

// One entry of a package, written as given: names, links and kinds are
// not checked, so a test can craft hostile ones.
struct PackageEntry {
    enum Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    std::string name;
    Kind kind = File;
    // A file's bytes, or the target of a link.
    std::string data;
    unsigned mode = 0644;
};

// Writes entries to path with libarchive's writer in one of the formats
// "tar.gz", "zip", "tar", "cpio" (the old portable format) or "cpio.xz";
// false when it cannot.
bool WritePackage(const std::string& path, const std::string& format,
                  const std::vector<PackageEntry>& entries);

} // namespace dvtest
