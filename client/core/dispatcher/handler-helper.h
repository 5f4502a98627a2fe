#pragma once

#include "ustring/ustring.h"

// Helpers the transfer handlers share.
class HandlerHelper {
public:
    // The client error code of a reply's "error"."code": the named codes
    // and families of the server protocol, 0 for 0, 1 (no error) and 0x6001
    // (a Mac attribute conflict, which the handlers resolve), and -7 for
    // every other code, so that a refusal never reads as done.
    static int ConvertResponseErrorToHandlerError(unsigned int code);
    // There are no drive roots on this platform.
    static bool IsDriveRoot(const ustring& path);
};
