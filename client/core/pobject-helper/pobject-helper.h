#pragma once

#include "protocol/pobject.h"
#include "ustring/ustring.h"

// Clean-up and merging of the value trees of server requests and replies.
class PObjectHelper {
public:
    // Deletes the temporary files the message's "file"."data" and
    // "mac_attribute"."data" binaries name, each only when it lies strictly
    // inside the folder prefix (the session's working directory) and has no
    // "." or ".." component; then empties the message. A binary elsewhere,
    // such as the user's own file that an upload sends, is never touched.
    static void ClearPObject(PObject& message, const ustring& prefix);
    // A copy of a with every member of the map b that a lacks; members of a
    // are never overwritten.
    static PObject MergeIfNotExist(const PObject& a, const PObject& b);
    // The same over a given up by its caller: its members are moved, not
    // copied (a reply and the prepared one merged for every file).
    static PObject MergeIfNotExist(PObject&& a, const PObject& b);
    // The same with b given up as well: the members a lacks are moved out
    // of it, those a has stay in it.
    static PObject MergeIfNotExist(PObject&& a, PObject&& b);
    // path names something strictly inside dir, by whole components.
    static bool LiesUnder(const ustring& dir, const ustring& path);
};
