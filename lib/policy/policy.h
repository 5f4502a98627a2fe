#pragma once

#include "ustring/ustring.h"

// Which local folders and paths may take part in synchronisation at all.

// May a local folder be a sync folder? Not when its path holds a backslash;
// otherwise only when the path itself (a final symbolic link not followed)
// is a folder.
bool IsValidSyncFolder(const ustring& path);

// False when path lies in the client's own folder under the home directory
// ($HOME + "/.Driftvale"), or in a sibling whose name merely begins so;
// local_watch is not consulted.
bool IsValidNode(const ustring& local_watch, const ustring& path);

// The home folder IsValidNode measures against. Read from HOME on first use
// unless set before; the daemon sets it before its threads start, tests to
// a folder of their own.
void SetPolicyHomeFolder(const ustring& home);
