/*
 * Holds the dispatcher's fixed routing data: which kinds of handler are offered an event of each
 * type and in what order, plus a printable name for each kind. Because the first handler that
 * takes an event runs, row order within one event type decides behaviour: an earlier row can keep
 * an event from the rows after it. A kind that serves several event types has one row under each.
 */
#include "client/core/dispatcher/handler-factory.h"

const char* HandlerKindName(HandlerKind kind)
{
    switch (kind) {
    case HandlerKind::RESCAN:
        return "RescanHandler";
    case HandlerKind::EXPAND:
        return "ExpandHandler";
    case HandlerKind::EXPAND_SERVER_DELETE:
        return "ExpandServerDeleteHandler";
    case HandlerKind::EXPAND_LOCAL_DELETE:
        return "ExpandLocalDeleteHandler";
    case HandlerKind::UPLOAD_LOCAL:
        return "UploadLocalHandler";
    case HandlerKind::FORCE_DOWNLOAD:
        return "ForceDownloadHandler";
    case HandlerKind::DOWNLOAD_REMOTE_V0:
        return "DownloadRemoteHandlerV0";
    case HandlerKind::DOWNLOAD_REMOTE:
        return "DownloadRemoteHandler";
    case HandlerKind::REMOVE_LOCAL:
        return "RemoveLocalHandler";
    case HandlerKind::REMOVE_REMOTE:
        return "RemoveRemoteHandler";
    case HandlerKind::RENAME_REMOTE:
        return "RenameRemoteHandler";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. With no default
    // case, a compiler can warn when a new kind is not named here.
    return "";
}

const std::vector<HandlerSlot>& RegistrationTable()
{
    using K = HandlerKind;
    // Built on the first call and then shared, so the returned reference stays valid between
    // calls. An EV_REMOVE event, for example, is offered to EXPAND_SERVER_DELETE,
    // EXPAND_LOCAL_DELETE, REMOVE_LOCAL and REMOVE_REMOTE, in that order.
    static const std::vector<HandlerSlot> table = {
        {Event::EV_CREATE, K::RESCAN},
        {Event::EV_CREATE, K::EXPAND},
        {Event::EV_CREATE, K::EXPAND_SERVER_DELETE},
        {Event::EV_CREATE, K::EXPAND_LOCAL_DELETE},
        {Event::EV_CREATE, K::UPLOAD_LOCAL},
        {Event::EV_CREATE, K::FORCE_DOWNLOAD},
        {Event::EV_CREATE, K::DOWNLOAD_REMOTE_V0},
        {Event::EV_CREATE, K::DOWNLOAD_REMOTE},
        {Event::EV_MODIFY, K::EXPAND_SERVER_DELETE},
        {Event::EV_MODIFY, K::EXPAND_LOCAL_DELETE},
        {Event::EV_MODIFY, K::UPLOAD_LOCAL},
        {Event::EV_MODIFY, K::FORCE_DOWNLOAD},
        {Event::EV_MODIFY, K::DOWNLOAD_REMOTE_V0},
        {Event::EV_MODIFY, K::DOWNLOAD_REMOTE},
        {Event::EV_REMOVE, K::EXPAND_SERVER_DELETE},
        {Event::EV_REMOVE, K::EXPAND_LOCAL_DELETE},
        {Event::EV_REMOVE, K::REMOVE_LOCAL},
        {Event::EV_REMOVE, K::REMOVE_REMOTE},
        {Event::EV_RENAME, K::RENAME_REMOTE},
    };
    return table;
}
