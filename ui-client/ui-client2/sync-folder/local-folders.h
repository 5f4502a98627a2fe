#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "ustring/ustring.h"

// What the folder pairing widget asks of the local disk, apart from the
// widget so that tests can count the folder reads, give a folder the type
// of a network file system and put the filters in a folder of their own.
struct LocalFolderAccess {
    // The names of path's sub-folders, in the order the disk gives them:
    // "." and "..", links and anything not a folder left out. 0, or -1 when
    // the folder cannot be read.
    std::function<int(const std::string& path, std::vector<std::string>& names)> list_folders;
    // The statfs type of the file system path lies on: 0, or -1.
    std::function<int(const std::string& path, uint32_t& type)> fs_type;
    // The user's home folder, focused in the first-run form.
    QString home;
    // The folder that holds "Driftvale.app" and "data", where the
    // selective-sync dialog finds the filters.
    QString install_root;

    // The disk itself, $HOME and the running program's install root.
    static LocalFolderAccess System();
};

// Whether a file system of this statfs type is reached over the network
// (NFS or CIFS): files there change behind the watcher's back.
bool IsNetworkFileSystemType(uint32_t type);

// Creates the folder name in parent, never replacing anything: 0, or an
// errno value (EEXIST when the name is taken).
int MakeFolderIn(const std::string& parent, const std::string& name);

// Renames parent/from to parent/to, never replacing an entry called to,
// not even an empty folder: 0, or an errno value (EEXIST when the name is
// taken).
int RenameFolderIn(const std::string& parent, const std::string& from, const std::string& to);
