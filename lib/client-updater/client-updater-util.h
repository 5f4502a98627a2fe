#pragma once

#include <set>

#include "ustring/ustring.h"

// The stored release number ('release_version' of system_table) of a system
// database, or -1: a missing file (which is never created), no such table or
// row, or a read failure.
int GetSystemDBVersion(const ustring& db_path);

// Removes every entry of the folder (files as well as folders) whose name is
// not in keep. True also when the folder does not exist; false when it cannot
// be listed or at the first entry that cannot be removed.
bool RemoveTrashedSessionEnv(const ustring& session_path, const std::set<ustring>& keep);

// The per-user root folder "~/.Driftvale". HOME is taken when it is an
// absolute path; an unset, empty or relative HOME gives way to the user
// database's home folder. Empty when neither is known.
ustring UpdaterRootFolder();
