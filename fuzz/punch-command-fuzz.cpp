// Feeds arbitrary 148 bytes, as an echo server would answer a punch command,
// to the command's reader: a length above 128 is never taken, and the reader
// stays inside the command (the address sanitizer watches a command of its
// own allocation). Shorter inputs are zero-padded, longer ones cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libquilpunch/order-handler.h"

using namespace LibPunch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto command = std::make_unique<command_t>();
    std::memset(command.get(), 0, sizeof(command_t));
    std::memcpy(command.get(), data, std::min(size, sizeof(command_t)));

    const bool taken = OrderHandler::get(*command);
    if (taken && command->length > COMMAND_PAYLOAD_SIZE)
        abort();
    if (!OrderHandler::compare(*command, *command))
        abort();
    return 0;
}
