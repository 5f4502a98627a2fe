#pragma once

#include <memory>
#include <vector>

#include "client/core/dispatcher/event-handler.h"
#include "client/event/event.h"

// The transfer handler classes, one per kind of work.
enum class HandlerKind {
    RESCAN,
    EXPAND,
    EXPAND_SERVER_DELETE,
    EXPAND_LOCAL_DELETE,
    UPLOAD_LOCAL,
    FORCE_DOWNLOAD,
    DOWNLOAD_REMOTE_V0,
    DOWNLOAD_REMOTE,
    REMOVE_LOCAL,
    REMOVE_REMOTE,
    RENAME_REMOTE,
};

// The name of the class that serves the kind.
const char* HandlerKindName(HandlerKind kind);

// One row of the dispatcher's registration table: the handler of this kind
// is asked, in row order, for events of this type.
struct HandlerSlot {
    Event::Type type;
    HandlerKind kind;
};

// Every row, in the order the dispatcher asks them: the creations, then the
// modifications, removals and renames.
const std::vector<HandlerSlot>& RegistrationTable();

// Makes the handler object of each slot; every slot gets its own object.
// The transfer handlers come from the standard factory (client/core/handlers);
// tests put scripted handlers in the same slots.
class HandlerFactory {
public:
    virtual ~HandlerFactory() = default;
    virtual std::unique_ptr<EventHandler> Create(const HandlerSlot& slot) const = 0;
};
