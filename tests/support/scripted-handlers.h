#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/handler-factory.h"
#include "client/core/handlers/standard-handler-factory.h"

namespace dvtest {

// What the scripted handlers do and what they saw, shared by every handler
// of every worker a ScriptedHandlers factory fills. A handler takes the
// events its transfer handler class would take (the real TakesEvent), and
// its Handle plays the script: return a code, set an action, a notice, a
// working type or a callback, send through GetProtocolClient, or wait on
// the abort flag. Safe from the worker threads and the test's thread.
class HandlerScript {
public:
    using Play = std::function<int(EventHandler& handler, HandlerKind kind)>;

    // Every handled event's class and path from then on; the default
    // returns 0 and sets nothing.
    void Set(Play play)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        script = std::make_shared<Play>(std::move(play));
    }

    // "<class> <path>" per Handle call, in call order.
    std::vector<std::string> Calls() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return calls;
    }
    // Waits until count calls have begun; false when limit passed first.
    bool WaitForCalls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, limit, [&] { return calls.size() >= count; });
    }

    int Handle(EventHandler& handler, HandlerKind kind)
    {
        std::shared_ptr<Play> play;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            calls.push_back(std::string(HandlerKindName(kind)) + " " +
                            handler.GetContext().GetEvent().m_path.c_str());
            play = script;
        }
        changed.notify_all();
        return play ? (*play)(handler, kind) : 0;
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::shared_ptr<Play> script;
    std::vector<std::string> calls;
};

class ScriptedHandler : public EventHandler {
public:
    ScriptedHandler(HandlerKind kind, HandlerScript& script)
        : m_kind(kind), m_real(StandardHandlerFactory::Make(kind)), m_script(script)
    {
    }
    int Handle() override { return m_script.Handle(*this, m_kind); }

protected:
    bool FilterEvent() override
    {
        m_real->SetContext(GetContext());
        m_real->SetWorkerController(GetWorkerController());
        return m_real->TakesEvent();
    }

private:
    const HandlerKind m_kind;
    const std::unique_ptr<EventHandler> m_real;
    HandlerScript& m_script;
};

// Fills each slot with a scripted handler of the slot's class.
class ScriptedHandlers : public HandlerFactory {
public:
    std::unique_ptr<EventHandler> Create(const HandlerSlot& slot) const override
    {
        return std::make_unique<ScriptedHandler>(slot.kind, script);
    }

    mutable HandlerScript script;
};

} // namespace dvtest
