#pragma once

#include <cstdint>
#include <string>

#include "protocol/pobject.h"

// order-handler's side of the menu actions: one command word and one
// argument become one PObject request to the desktop client's notice port,
// the "ui_port" of "~/.Driftvale/data/config/client.conf".
namespace IconOverlay {

// The longest string a request carries.
constexpr size_t kLongestRequestString = 65535;

struct OrderRequest {
    bool send = false;     // false for a command we do not know
    bool too_long = false; // the path cannot travel: nothing is to be sent
    PObject message;
};

// The request for the command: "share_link", "list_version" and
// "do_file_copy" carry the argument's real path (the argument itself when
// it cannot be resolved), "daemon_reload_session" the session id.
OrderRequest MakeOrderRequest(const std::string& command, const std::string& argument);

// The leading decimal digits as a number; 0 when there are none or the
// number does not fit in 64 bits.
uint64_t ParseSessionId(const std::string& text);

struct UiPort {
    long long configured = 0; // as written; 0 when missing or not a number
    bool valid = false;       // a port one may connect to, 1 to 65535
};

// The value of "ui_port", read as a decimal integer.
UiPort ParseUiPort(const std::string& value);
// The port in the text of a "client.conf", read as the configuration
// reader does; a malformed line, or one longer than the reader takes,
// gives port 0.
UiPort UiPortFromConf(const std::string& text);
// The same for the file at path; a file that is missing, unreadable, not a
// regular file or larger than any "client.conf" gives port 0.
UiPort ReadUiPort(const std::string& path);

// Empty when the home folder is unknown.
std::string getClientConfPath();

// Sends the message on a connection of its own to 127.0.0.1:port, only to a
// listener of our own user, and waits for the listener to close: 0, or -1.
int SendOrderRequest(const UiPort& port, const PObject& message);

} // namespace IconOverlay
