#pragma once

#include <cstddef>

#include "client/core/daemon-services/registry.h"
#include "client/core/filters/filter-context.h"
#include "lib/fs/fs.h"
#include "ustring/ustring.h"

// The test an expanding or rescanning walk puts to every entry it lists:
// only files and folders that the session's rules let through are synced.
// A skipped folder is not descended into, so nothing below it is seen.
class WalkEntryFilter {
public:
    // watch_root_len: the byte length of the session's local folder, which
    // cut from an entry's full path leaves its session-relative path.
    // walk_name names the walk in the log lines ("expander", "rescan").
    WalkEntryFilter(const Registry::Entry& reg, size_t watch_root_len, const char* walk_name);

    // True for a link, device, FIFO, socket or unknown kind (silently), for
    // the session's working folder (silently), and for a path a system or
    // session rule blocks (INFO line with the code). Not const: the entry's
    // paths go into one filter context kept for the whole walk.
    bool IsIgnored(const DIR_ENTRY& entry, const ustring& full_path);
    // full_path relative to the session's folder; "/" for the folder itself.
    ustring RelativePath(const ustring& full_path) const;

private:
    const Registry::Entry& m_reg;
    const size_t m_root_len;
    const char* const m_walk;
    const ustring m_working_dir;
    // The session's folder and rules set once, each entry's paths written
    // over the last one's buffers.
    FilterContext m_filter;
};
