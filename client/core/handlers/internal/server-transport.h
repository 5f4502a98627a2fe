#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/eventdb/db-file-info.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;
class EventHandler;

// How a handler's exchange reaches the server: one request and its reply,
// 0 or a negative client error code. Empty means the context's connection;
// tests give a scripted server instead.
using ServerTransport = std::function<int(uint8_t command, const PObject& request, PObject& reply)>;

// Which half of an exchange the worker's abort flag may cut short. Content
// that streams to the server stops when the worker is aborted, but the
// reply to what already went out is still awaited.
enum class AbortScope {
    SEND_AND_RECEIVE,
    SEND_ONLY,
    // Nothing cuts it short: it runs to its reply or its time-out.
    NONE,
};

// A path of the session as the server names it: below the session's server
// folder.
ustring ServerPath(const EventContext& context, const ustring& path);

// A request of action about a path the event database records: the
// session's token, view and node, and the record's sync and max ids.
void InitRecordRequest(PObject& request, const std::string& action, const EventContext& context,
                       const DBFileInfo& record);

// One request through transport, or through a request client of the
// handler's context with the worker's abort flag and a reply time-out of
// 90 s when transport is empty.
int SendToServer(EventHandler& handler, const ServerTransport& transport, uint8_t command,
                 const PObject& request, PObject& reply, AbortScope scope);
