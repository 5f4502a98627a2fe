/*
 * Passes path resolving to FSGetRealPath and leaves folder icons alone.
 */
#include "ui-client/ui-client2/shell-api.h"

#include "lib/fs/fs.h"

int SHAPIGetRealPath(ustring& path)
{
    return FSGetRealPath(path);
}

void SHAPIChangeFolderIcon(const QString&) {}
