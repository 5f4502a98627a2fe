#pragma once

// Reading the daemon's notices: every member is checked for its kind and
// range before it is used, and a notice with one that fails is dropped
// whole, so a malformed notice never names the wrong task or file.

#include <optional>

#include <QtGlobal>

#include "protocol/pobject.h"
#include "ui-client/ui-client2/model/file-event.h"

// A "notify": "error" notice: the ids it names and the daemon's error code.
struct DaemonErrorNotice {
    std::optional<quint64> connection_id;
    std::optional<quint64> session_id;
    int error_type = 0;
};

// False, after a WARNING, when an id is present but no integer between 0 and
// 2^63 - 1 (the databases' range) or error_type is no 32-bit integer.
bool ReadDaemonErrorNotice(const PObject& notice, DaemonErrorNotice& read);

// A file notice ("recent_file", "syncing_file", ...) as a FileEvent, with the
// "error" member's reason and code when with_error ("locked_file"): false,
// after an ERROR, when it names no usable path or a member has the wrong kind
// or range. A code out of the 32-bit range is left 0.
bool ReadDaemonFileNotice(const PObject& notice, bool with_error, FileEvent& event);
