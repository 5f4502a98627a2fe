// Random sync folders, selections and names for the context menu's path
// functions and its list file: a session found holds the path and none
// before it does, a relative path rebuilds the path, a base name is the
// path's last component, and a list file reads back as exactly the
// selection or is refused for a line feed.
//
// Input: a byte giving the number of sessions (low two bits), then NUL-
// separated fields: that many sync folders, then the selected paths.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz-support.h"
#include "iconoverlay/lib/list-file.h"
#include "iconoverlay/lib/menu-sessions.h"

namespace {

std::string WithSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = data[0] & 3;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\0') {
            fields.push_back(field);
            field.clear();
        } else {
            field += static_cast<char>(data[i]);
        }
    }
    fields.push_back(field);
    std::vector<IconOverlay::SessionInfo> sessions;
    std::vector<std::string> paths;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i < count) {
            IconOverlay::SessionInfo session;
            session.sessionId = i + 1;
            session.syncFolder = fields[i];
            sessions.push_back(session);
        } else {
            paths.push_back(fields[i]);
        }
    }

    for (const std::string& path : paths) {
        const IconOverlay::SessionInfo* found = IconOverlay::GetSessionForPath(sessions, path);
        for (const IconOverlay::SessionInfo& session : sessions) {
            const bool holds = WithSlash(path).compare(0, WithSlash(session.syncFolder).size(),
                                                       WithSlash(session.syncFolder)) == 0;
            if (&session == found && !holds)
                std::abort();
            if (found == nullptr && holds)
                std::abort();
            if (holds)
                break;
        }
        for (const IconOverlay::SessionInfo& session : sessions) {
            std::string relative;
            if (IconOverlay::GetRelativePathUnderSession(path, session.syncFolder, relative) != 0)
                continue;
            // The rest of the path after the folder, less its final "/".
            const std::string folder = WithSlash(session.syncFolder);
            if (WithSlash(path) != folder + relative + "/" &&
                !(relative.empty() && WithSlash(path) == folder))
                std::abort();
        }
        const std::string base = IconOverlay::GetPathBaseName(path);
        const size_t end = path.find_last_not_of("/\\");
        if (base.find_first_of("/\\") != std::string::npos ||
            (end != std::string::npos && path.compare(end + 1 - base.size(), base.size(), base) != 0))
            std::abort();
    }

    const std::string target = sessions.empty() ? "/home/u/S/" : sessions[0].syncFolder;
    std::string list;
    if (IconOverlay::WriteListFile(dvfuzz::ScratchDir(), target, paths, list) == 0) {
        std::string expected = target + "\n";
        for (const std::string& path : paths)
            expected += path + "\n";
        if (ReadAll(list) != expected)
            std::abort();
        ::unlink(list.c_str());
    } else {
        bool carried = IconOverlay::CanCarryInListFile(target);
        for (const std::string& path : paths)
            carried = carried && IconOverlay::CanCarryInListFile(path);
        if (carried)
            std::abort();
    }
    return 0;
}
