#pragma once

#include "testserver/account-book.h"
#include "testserver/change-log.h"
#include "testserver/content-store.h"
#include "testserver/handler-table.h"
#include "testserver/state-file.h"

// The requests a client sends to set up a connection:
//   "connect" (SCMD_REQUEST_CONNECT): the server's package version and the
//     keep-alive time; with "do_ssl" the connection turns TLS after the reply;
//   "encrypt_channel" (SCMD_REQUEST_SSL_2, PObject): the same reply, then TLS;
//   "request_ssl_2" (SCMD_REQUEST_SSL_2 in sections): the response sections,
//     then TLS unless the response refuses;
//   "request_ssl" (SCMD_REQUEST_SSL, the header alone): TLS at once;
//   "keep_alive" (SCMD_KEEP_ALIVE, sections): recorded, not answered.
// A request without an answer carries a fault's error by the connection
// ending. The requests answered from the server's change log come with
// them (change-handlers.h), and so do "remove" and "rename"
// (tree-changes.h); the handlers that send or take file content
// keep it in the store, and their resume tokens and file ids in state.
// The requests of the desktop client come with them too
// (account-handlers.h).
void RegisterStandardHandlers(HandlerTable& table, ChangeLog& changes, ContentStore& store, StateFile& state,
                              AccountBook& accounts);
