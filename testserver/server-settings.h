#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/server-protocol/proto-records.h"
#include "testserver/share-links.h"

// How one test server runs; main fills it from the command line.
struct ServerSettings {
    // The address listened on: a loopback address, or one a loopback device
    // holds (a test's own network).
    std::string bind_address = "127.0.0.1";
    // At this port; 0 lets the system choose.
    int port = 0;
    // Who the server says it is: in the connection test and in
    // "query_server_info".
    std::string database_id = "0011aabbccdd";
    std::string server_id = "test-server";
    std::string alias;
    uint8_t protocol_version = 70;
    // The TLS certificate chain and key (PEM). Both empty: a self-signed
    // pair for localhost is made at start.
    std::string cert_path;
    std::string key_path;
    // Where each request received is recorded; empty: nowhere.
    std::string request_log_path;
    // The fault script followed while the server runs; empty: none.
    std::string script_path;
    // The server package version that "connect" and "encrypt_channel"
    // report; clients compare its build with the one they recorded.
    ProtocolVersion package_version{3, 2, 3501};
    // The session tokens a "connect" may carry; empty: any token passes.
    std::vector<std::string> tokens;
    // The keep-alive time in seconds granted by every reply that does not
    // set its own "alive".
    uint32_t alive = 30;
    // Seconds by which the whole body of a request must have arrived once
    // its header has; 0: no deadline.
    uint32_t request_timeout = 60;
    // Connections served at once; one more is closed at once, with a warning.
    int max_connections = 64;
    // The change journal applied at start and followed; empty: none.
    std::string changes_path;
    // The content store's folder; empty: a private folder removed at stop.
    std::string store_path;
    // The most changes one "pull_event" reply carries.
    uint32_t batch = 1000;
    // The longest a "long_poll" is held, in seconds (the request's "timeout"
    // may ask for less), and the seconds between the keep-alive messages
    // sent while it is held (0: none).
    uint32_t long_poll_hold = 60;
    uint32_t long_poll_keepalive = 20;
    // One more user whose processes are served besides the server's own:
    // a daemon under test run as an unprivileged user; -1: none.
    int64_t serve_uid = -1;
    // How "get_link" answers.
    ShareLinkSettings share_link;
};
