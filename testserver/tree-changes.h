#pragma once

#include <cstdint>
#include <string>

#include "testserver/change-log.h"
#include "testserver/handler-table.h"

// Removals and renames of a path with everything below it, entered in the
// change log as any change, so that every client (the one that asked
// included, as the echo of its own change) pulls them: a removal is a
// removed record of each path, deepest first; a rename is a new record of
// each path at its new place (the same content, so no bytes travel),
// folders first, then the removal of the old paths. Only the renamed path
// takes a new sync id: the paths below it keep theirs, as the client that
// renamed keeps them in its records. Changes made through
// these functions do not interleave with one another.

// What the client believes the path is at. Without it any version goes.
struct BaseVersion {
    bool given = false;
    uint64_t sync_id = 0;
    // For a folder: the newest change below it the client knows of.
    uint64_t max_id = 0;
};

struct TreeChange {
    // 0 when done, else the server error number that refuses it:
    // 0xA001 no such path, 0xA002 the path (or, for a folder, something
    // below it) changed since the base version, 0xA003 the view's root,
    // 0x3003 a destination at or below the source, 0x6000 a destination
    // that exists.
    unsigned int refusal = 0;
    // A rename's destination: its new sync id and the newest one below it.
    uint64_t sync_id = 0;
    uint64_t max_id = 0;
};

TreeChange RemoveTree(ChangeLog& log, uint64_t view_id, const std::string& path, const BaseVersion& base);
TreeChange RenameTree(ChangeLog& log, uint64_t view_id, const std::string& from, const std::string& to,
                      const BaseVersion& base);

// The first server build that takes "rename"; an older one answers it as
// a request it does not know.
constexpr uint32_t kFirstRenameBuild = 3400;

// "remove" (SCMD_EVT_REMOVE) {"view_id", "sync_id", "max_id", "path"}: {}
// once removed; "rename" (SCMD_EVT_RENAME) {"view_id", "sync_id",
// "max_id", "src_path", "dst_path"}: {"sync_id", "max_id"} of the
// destination. A refusal is {"error": {"code"}}.
void RegisterTreeChangeHandlers(HandlerTable& table, ChangeLog& log);
