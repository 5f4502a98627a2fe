#pragma once

#include <cstdint>
#include <optional>

#include "include/system-db-data.h"
#include "protocol/pobject.h"

// The requests the desktop client sends the daemon through
// IPC::handleCommand, and the two payloads built from the stored records.
// Identifiers are unsigned 64-bit integers, flags the integers 0 and 1.

// The connection's settings as the daemon takes them, added to payload
// (other keys stay): every path, proxy and tunnel setting and the session
// token, never the account password. "ssl_allow_untrust" is set only for a
// connection marked so that has a certificate signature stored, so that
// the daemon pins that certificate and never just the first one it meets.
void ConnectionEntryToPObject(const ConnectionEntry& entry, PObject& payload);
// The session's settings, added to payload; "config_path" is the session
// folder with links resolved.
void SessionInfoToPObject(const SessionInfo& info, PObject& payload);

// {"action": action} with the identifiers given: "link", "get_status",
// "pause", "resume", "unlink_connection", "remove_session", "stop".
PObject CommandRequest(const char* action, std::optional<uint64_t> connection_id = std::nullopt,
                       std::optional<uint64_t> session_id = std::nullopt);
// "link_connection" or "reload_connection" with the connection payload.
PObject ConnectionRequest(const char* action, const ConnectionEntry& entry);
// "add_session" with "sync_mode" and the session payload.
PObject AddSessionRequest(const SessionInfo& info, bool sync_mode);
// "reload_session": without read_only the session's filters are read
// again; with it only its permission changes.
PObject ReloadSessionRequest(uint64_t session_id, std::optional<bool> read_only = std::nullopt);
