#pragma once

#include <string>

#include "testserver/handler-table.h"

// What "get_link" answers: with hop_wire_server set, the relay form
// {"hop_wire": {"redirect_server", "host_id"}}; otherwise {"host":
// {"external_ip" (left out when empty), "external_port", "use_https"}}.
// Each reply's "link_id" is "link" followed by the count of links made.
struct ShareLinkSettings {
    std::string external_ip;
    int external_port = 5001;
    bool use_https = false;
    std::string hop_wire_server;
    std::string hop_wire_host_id;
};

// "get_link" (SCMD_SHARE_LINK): a file the change log holds, by "view_id"
// and "path", gets a link; any other path the error 0x8001. Errors such as
// 0xC001 (no share links here) come from the fault script.
void RegisterShareLinkHandler(HandlerTable& table, const class ChangeLog& changes,
                              const ShareLinkSettings& settings);
