/*
 * Gives handlers that cannot yet carry out their events one shared ending: a warning naming class
 * and event, then ERR_INT.
 */
#include "client/core/handlers/pending-handler.h"

#include "client/core/context/event-context.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

int GiveBackUnhandled(EventHandler& handler, const char* class_name)
{
    LOG_WARNING("worker_debug", "Worker (%d): %s cannot carry out events yet, giving back '%s'.",
                handler.GetWorkerId(), class_name, handler.GetContext().GetEvent().toString().c_str());
    return ERR_INT;
}
