#pragma once

#include "testserver/change-log.h"
#include "testserver/handler-table.h"

// The requests through which a client learns of the server's changes,
// answered from the log:
//   "pull_event" (SCMD_EVT_PULL): the changes of a view since a sync id,
//     below the client's folder, with the user's attributes and the
//     profile hashes (ChangeLog::Pull);
//   "get_profile" (SCMD_GET_PROFILE): the view's profile files, in order;
//   "long_poll" (SCMD_LONG_POLLING): {"changes": [view ids]} at once when a
//     subscribed view has changes newer than its sync id, or as soon as one
//     changes; {"changes": []} once held the lesser of its "timeout" and the
//     server's hold, with keep-alive messages meanwhile. A client that hangs
//     up ends the hold.
void RegisterChangeHandlers(HandlerTable& table, ChangeLog& log);
