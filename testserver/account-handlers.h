#pragma once

#include "testserver/account-book.h"
#include "testserver/change-log.h"
#include "testserver/handler-table.h"
#include "testserver/server-settings.h"

// The requests of the desktop client, served without a "connect" before
// them, plain or after "encrypt_channel":
//   "test_connection" (SCMD_TEST_CONN, sections): the response code, the
//     protocol version, the database id and the server id, in sections;
//   "query_server_info": who the server is and its versions;
//   "auth": a session token for the right user name and password (none for
//     a dry run), or a renewed one for a known "renew_session";
//   "query_user_info": the user's ids and shares with their privileges;
//   "list": the entries right below a folder of a share;
//   "list_version": every change of a path, the newest first.
// A request authenticates by "session" (one "auth" gave out, or one of
// --token; without --token any token passes, as for "connect", as a user
// with every share read-write) or by "username" and "password" of an
// account (else 0x1004).
void RegisterAccountHandlers(HandlerTable& table, AccountBook& accounts, const ChangeLog& changes);

// Whether the session token is one "connect" and the requests above take:
// one of --token, one "auth" gave out, or any when there is no --token.
bool SessionAccepted(const ServerSettings& settings, const AccountBook& accounts, const std::string& token);
