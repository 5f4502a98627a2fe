#pragma once

#include "ustring/ustring.h"

// Logger components of the protocol module: the framing, sections, TLS
// requests, keep-alive control and legacy file transfer log to the first;
// the request layer to the second.
inline const ustring kProtoCommonLog("proto_common_debug");
inline const ustring kProtoClientLog("proto_client_debug");
