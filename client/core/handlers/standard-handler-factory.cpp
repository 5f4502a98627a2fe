/*
 * Turns a handler kind into a new handler object. Create takes the kind from the slot and leaves
 * the choice to Make, and StandardHandlers hands out one shared factory.
 */
#include "client/core/handlers/standard-handler-factory.h"

#include "client/core/handlers/internal/download-remote-handler-v0.h"
#include "client/core/handlers/internal/download-remote-handler.h"
#include "client/core/handlers/internal/expand-handler.h"
#include "client/core/handlers/internal/expand-local-delete-handler.h"
#include "client/core/handlers/internal/expand-server-delete-handler.h"
#include "client/core/handlers/internal/force-download-handler.h"
#include "client/core/handlers/internal/remove-local-handler.h"
#include "client/core/handlers/internal/remove-remote-handler.h"
#include "client/core/handlers/internal/rename-remote-handler.h"
#include "client/core/handlers/internal/rescan-handler.h"
#include "client/core/handlers/internal/upload-local-handler.h"

std::unique_ptr<EventHandler> StandardHandlerFactory::Create(const HandlerSlot& slot) const
{
    return Make(slot.kind);
}

// Each call builds a fresh handler that the caller owns, so no state passes from one event's
// handler to the next. A new kind needs its own case here, or it yields null.
std::unique_ptr<EventHandler> StandardHandlerFactory::Make(HandlerKind kind)
{
    switch (kind) {
    case HandlerKind::RESCAN:
        return std::make_unique<RescanHandler>();
    case HandlerKind::EXPAND:
        return std::make_unique<ExpandHandler>();
    case HandlerKind::EXPAND_SERVER_DELETE:
        return std::make_unique<ExpandServerDeleteHandler>();
    case HandlerKind::EXPAND_LOCAL_DELETE:
        return std::make_unique<ExpandLocalDeleteHandler>();
    case HandlerKind::UPLOAD_LOCAL:
        return std::make_unique<UploadLocalHandler>();
    case HandlerKind::FORCE_DOWNLOAD:
        return std::make_unique<ForceDownloadHandler>();
    case HandlerKind::DOWNLOAD_REMOTE_V0:
        return std::make_unique<DownloadRemoteHandlerV0>();
    case HandlerKind::DOWNLOAD_REMOTE:
        return std::make_unique<DownloadRemoteHandler>();
    case HandlerKind::REMOVE_LOCAL:
        return std::make_unique<RemoveLocalHandler>();
    case HandlerKind::REMOVE_REMOTE:
        return std::make_unique<RemoveRemoteHandler>();
    case HandlerKind::RENAME_REMOTE:
        return std::make_unique<RenameRemoteHandler>();
    }
    // The switch has no default, which lets a compiler warn about a kind left out. A value that
    // matches no case ends here, and the caller gets null.
    return nullptr;
}

const HandlerFactory& StandardHandlers()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads call together.
    static const StandardHandlerFactory factory;
    return factory;
}
