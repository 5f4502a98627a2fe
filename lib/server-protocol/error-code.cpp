#include "include/error-code.h"

#include <cstdlib>

namespace {

// Indexed by the code's magnitude. Log lines and the desktop client show
// these texts as they are, spelling included.
const char* const kErrorTexts[] = {
    "Successful",
    "Interrupted",
    "I/O error",
    "System error",
    "Invalid argument",
    "Protocal error",
    "Authentication failure",
    "Server error",
    "Event conflict",
    "Connection timeout",
    "Incompatible version",
    "No such entry",
    "Invalid username",
    "Password and username not matched",
    "BHOS disabled",
    "User quota not enough",
    "Disk is full",
    "Sync Folder is miss",
    "View missing/invalid",
    "no permission ",
    "pull event by path, but the path is missing",
    "connection about by setting flag",
    "Local Disk is full",
    "file locked or no permission",
    "ssl certificate verify fail",
    "ssl certificate changed",
    "permission is read-only",
    "no permission to access",
    "retry server download on local modified",
    "server enc share not mounted",
    "sync folder not mounted",
    "sync folder not mounted",
    "no access permission",
    "build number changed",
    "file too big",
};

static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == -ERR_MAX, "one text per client error code");

} // namespace

const char* GetErrorString(int code)
{
    // The magnitude of INT_MIN does not fit an int; it is unknown anyway.
    const long magnitude = std::labs(static_cast<long>(code));
    if (magnitude >= -ERR_MAX) {
        return "Unknown error";
    }
    return kErrorTexts[magnitude];
}
