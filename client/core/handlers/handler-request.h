#pragma once

#include <cstdint>
#include <functional>

#include "protocol/pobject.h"

class EventHandler;

// One request of a transfer handler to the server and its reply: 0 when a
// reply came back (it may hold the server's "error"), else a negative client
// error code.
using HandlerTransport = std::function<int(uint8_t command, const PObject& request, PObject& reply)>;

// Through transport when one is set (a test's server), else through a
// request client of the handler's context with a reply time-out of 90 s.
// With abortable the worker's abort flag interrupts the exchange.
int SendHandlerRequest(EventHandler& handler, const HandlerTransport& transport, uint8_t command,
                       const PObject& request, PObject& reply, bool abortable);

// The fixed text of a client error code, "Unknown error" beyond the table.
const char* HandlerErrorText(int code);
