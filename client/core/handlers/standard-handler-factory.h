#pragma once

#include <memory>

#include "client/core/dispatcher/handler-factory.h"

// The transfer handler of each slot's kind.
class StandardHandlerFactory : public HandlerFactory {
public:
    std::unique_ptr<EventHandler> Create(const HandlerSlot& slot) const override;
    // The same for a kind alone.
    static std::unique_ptr<EventHandler> Make(HandlerKind kind);
};

// The process's one standard factory.
const HandlerFactory& StandardHandlers();
