#pragma once

#include "ustring/ustring.h"

// A session path from a server or a command that may be joined to the sync
// folder: what the event store takes (it begins with "/", has no empty, "."
// or ".." component and no NUL), and nothing in or below the working
// directory, whose files are the daemon's own. The working directory's name
// is compared without ASCII case, as a FAT sync folder takes any spelling
// of it for the same folder.
bool IsSyncablePath(const ustring& path);
