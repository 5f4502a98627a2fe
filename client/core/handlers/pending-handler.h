#pragma once

#include "client/core/dispatcher/event-handler.h"

// The body of a handler whose exchange is not built yet: the event goes
// back to the event store (-1) after a WARNING naming the class.
int GiveBackUnhandled(EventHandler& handler, const char* class_name);
