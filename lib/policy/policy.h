#pragma once

#include "ustring/ustring.h"

// May a local folder be a sync folder? Not when its path holds a backslash;
// otherwise only when the path itself (a final symbolic link not followed)
// is a folder.
bool IsValidSyncFolder(const ustring& path);
