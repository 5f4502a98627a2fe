#pragma once

// What one entry of the sync history did. "Local" actions are changes sent
// to the server; "server" actions are server changes applied to the local
// folder.
namespace DriftvaleClient {

enum FileAction {
    FA_NONE = 0,
    FA_ADD = 1,
    FA_REMOVE = 2,
    FA_RENAME = 4,
    FA_LOCAL = 16,
    FA_SERVER = 32,
    FA_UPLOAD = FA_LOCAL | FA_ADD,
    FA_DOWNLOAD = FA_SERVER | FA_ADD,
    FA_REMOVE_REMOTE = FA_LOCAL | FA_REMOVE,
    FA_REMOVE_LOCAL = FA_SERVER | FA_REMOVE,
    FA_RENAME_REMOTE = FA_LOCAL | FA_RENAME,
    FA_RENAME_LOCAL = FA_SERVER | FA_RENAME
};

inline bool isRenameAction(FileAction action)
{
    return (action & FA_RENAME) != 0;
}
inline bool isServerAction(FileAction action)
{
    return (action & FA_SERVER) != 0;
}
inline bool isRemoveAction(FileAction action)
{
    return (action & FA_REMOVE) != 0;
}

} // namespace DriftvaleClient
