// Random command lines and "client.conf" texts for order-handler, up to the
// request it would send (no socket): only the four commands make one, a
// session id is the leading digits or 0, and only a port from 1 to 65535
// is ever used.
//
// Input: the command, a NUL byte, the argument, a NUL byte, the text of
// "client.conf".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "iconoverlay/lib/order-request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    if (first == std::string::npos)
        return 0;
    const size_t second = input.find('\0', first + 1);
    if (second == std::string::npos)
        return 0;
    const std::string command = input.substr(0, first);
    const std::string argument = input.substr(first + 1, second - first - 1);
    const std::string conf = input.substr(second + 1);

    const IconOverlay::OrderRequest request = IconOverlay::MakeOrderRequest(command, argument);
    const bool known = command == "share_link" || command == "list_version" || command == "do_file_copy" ||
                       command == "daemon_reload_session";
    if (request.send != known)
        std::abort();
    if (command == "daemon_reload_session") {
        const uint64_t id = request.message["session_id"].asUInt64();
        if (id != IconOverlay::ParseSessionId(argument) ||
            (id != 0 && (argument[0] < '0' || argument[0] > '9')))
            std::abort();
    } else if (known && request.message["path"].asString().empty() != argument.empty()) {
        std::abort();
    }

    const IconOverlay::UiPort port = IconOverlay::UiPortFromConf(conf);
    if (port.valid != (port.configured >= 1 && port.configured <= 65535))
        std::abort();
    return 0;
}
