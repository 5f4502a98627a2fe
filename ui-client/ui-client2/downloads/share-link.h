#pragma once

#include <QString>

#include "protocol/pobject.h"

// What a "get_link" reply comes to.
enum class ShareLinkOutcome {
    Done,       // link holds the address to hand out
    NoHost,     // the server has no outside address, and is reached through a local relay port
    NotSupport, // the server does not offer share links (error 0xC001)
    Fail,       // any other error, or a reply that is not one of the forms below
};

// The link a reply gives: "hop_wire" {"redirect_server", "host_id"} gives
// redirect_server + host_id; otherwise "host" {"external_ip",
// "external_port", "use_https"} gives scheme://host:port/fbsharing, the
// server's own address standing in for an empty external one and an IPv6
// address in brackets; "/" and "link_id" end both. Members of the wrong kind,
// a missing "link_id" or "host", or a "link_id" that is not one printable
// word of at most kMaxLinkIdBytes give Fail.
ShareLinkOutcome BuildShareLink(const PObject& reply, const QString& server_ip, QString& link);

inline constexpr int kMaxLinkIdBytes = 256;
inline constexpr unsigned kShareLinkNotSupported = 0xC001;
