#pragma once

#include <cstdint>

#include "client/core/dispatcher/event-handler.h"
#include "ustring/ustring.h"

class EventContext;

// The gates a local change passes before it is sent to the server, shared
// by the handlers that send one: the session's read-only mark, and the
// filters on the changed path and on its size.
class LocalChangeGate {
public:
    // Whether the handler's session is read-only, after an INFO line.
    static bool IsReadOnly(EventHandler& handler);

    // The system's, then the session's rules on the path of context (the
    // handler's own, or one made for another path of its event). false with
    // code set to the blocking filter's (a system filter's in its system
    // form), after a WARNING line.
    static bool PassPathRules(EventHandler& handler, EventContext& context, int& code);

    // The path rules on the handler's path, and for a file the event
    // database knows, the size limits on its recorded size; false as above.
    static bool PassRecordedFilters(EventHandler& handler, int& code);

    // The session's, then the server's size limits on a file of size bytes
    // at path; false with code set as above.
    static bool PassSizeLimits(EventHandler& handler, const ustring& path, uint64_t size, int& code);
};
