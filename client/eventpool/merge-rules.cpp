#include "client/eventpool/merge-rules.h"

#include "client/eventpool/pool-log.h"

namespace eventpool {

namespace {

// Between two server events of one path the higher sync id is the newer; a
// forced download gives way to any real change.
bool ServerIncomingWins(const Attribute& pending, const Attribute& incoming)
{
    return incoming.syncID > pending.syncID || pending.syncID == Event::kForcedSyncId;
}

void MergeDir(const Attribute& pending, const Attribute& incoming, Attribute& result)
{
    if (IsLocalEvent(pending)) {
        result = incoming;
        CopyFlag(pending, result);
    } else if (IsServerEvent(incoming)) {
        if (ServerIncomingWins(pending, incoming)) {
            result = incoming;
            CopyFlag(pending, result);
        } else {
            result = pending;
        }
    } else {
        result = pending;
        LOG_INFO(LogComp(), "Server modify and then Local modify, do server event");
    }

    if (pending.type != Event::EV_REMOVE || result.type == Event::EV_REMOVE)
        return;
    if (IsLocalEvent(pending)) {
        LOG_INFO(LogComp(), "Mark node to be LocalSubDirRescan(pre-event dir delete) [%s].",
                 result.path.c_str());
        SetFlag(result, EventList2::F_LOCAL_SUBDIR_RESCAN);
    } else {
        LOG_INFO(LogComp(), "Mark node to be ServerSubDirRescan(pre-event dir delete) [%s].",
                 result.path.c_str());
        SetFlag(result, EventList2::F_SERVER_SUBDIR_RESCAN);
    }
}

void MergeFile(const Attribute& pending, const Attribute& incoming, Attribute& result)
{
    if (IsServerEvent(pending) && IsServerEvent(incoming))
        result = ServerIncomingWins(pending, incoming) ? incoming : pending;
    else if (IsServerEvent(pending))
        HandleTypeConflict(pending, incoming, result);
    else if (IsServerEvent(incoming))
        HandleTypeConflict(incoming, pending, result);
    else {
        result = incoming;
        // A removal that gave way to the pending change waits in the newer.
        if (HasFlag(pending, EventList2::F_CONFLICT)) {
            result.syncID = pending.syncID;
            result.maxSyncID = pending.maxSyncID;
        }
    }
    CopyFlag(pending, result);
}

} // namespace

void CopyFlag(const Attribute& from, Attribute& to)
{
    constexpr uint32_t kCarried = EventList2::F_LOCAL_SUBDIR_RESCAN | EventList2::F_SERVER_SUBDIR_RESCAN |
                                  EventList2::F_LOCAL_SUBDIR_RESCAN_STAT |
                                  EventList2::F_SERVER_SUBDIR_RESCAN_STAT | EventList2::F_CONFLICT |
                                  EventList2::F_FILE_TYPE_CONFLICT;
    to.mode |= from.mode & kCarried;
}

void HandleTypeConflict(const Attribute& serverSide, const Attribute& localSide, Attribute& result)
{
    if (localSide.type == Event::EV_REMOVE) {
        result = serverSide;
    } else if (serverSide.type != Event::EV_REMOVE) {
        result = serverSide;
        SetFlag(result, EventList2::F_CONFLICT);
    } else {
        // The local change goes first, but it may prove to be none (a file
        // rescanned as it was synced): it keeps the removal's sync ids and a
        // conflict mark, so that its handler can carry the removal out then
        // rather than lose it.
        result = localSide;
        SetFlag(result, EventList2::F_CONFLICT);
        result.syncID = serverSide.syncID;
        result.maxSyncID = serverSide.maxSyncID;
    }
}

void HandleConflict(const Attribute& pending, const Attribute& incoming, Attribute& result)
{
    if (!IsValid(pending))
        result = incoming;
    else if (!IsValid(incoming))
        result = pending;
    else if (IsDir(incoming))
        MergeDir(pending, incoming, result);
    else
        MergeFile(pending, incoming, result);
}

} // namespace eventpool
