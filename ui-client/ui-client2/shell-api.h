#pragma once

#include <QString>

#include "ustring/ustring.h"

// The desktop client's layer over the Linux desktop (the rest comes with
// the client's start-up): real paths and folder icons.

// Replaces path by its canonical absolute path (links, "." and ".."
// resolved): 0, or -1 with path unchanged when it cannot be resolved.
int SHAPIGetRealPath(ustring& path);
// Folders keep the file manager's own icon on this desktop: nothing to do.
void SHAPIChangeFolderIcon(const QString& folder);
