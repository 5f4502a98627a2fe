/*
 * Decides which entries a tree walk skips, by filling one reusable filter context with an entry's
 * kind and paths and asking SyncGate about it. The constructor sets the session's lists once;
 * IsIgnored then overwrites the per-entry fields, so calls on one object must not overlap.
 */
#include "client/core/handlers/internal/walk-entry-filter.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/sync-gate.h"

WalkEntryFilter::WalkEntryFilter(const Registry::Entry& reg, size_t watch_root_len, const char* walk_name)
    : m_reg(reg), m_root_len(watch_root_len), m_walk(walk_name),
      m_working_dir(reg.local_path + "/" + EventContext::WORKING_DIRECTORY),
      m_filter(false, "/", reg.local_path)
{
    m_filter.SetLocalWatch(m_reg.local_path);
    m_filter.SetWhiteList(m_reg.white_list.get());
    m_filter.SetBlackList(m_reg.black_list.get());
    m_filter.SetProfileSet(m_reg.server_black_lists.get());
}

ustring WalkEntryFilter::RelativePath(const ustring& full_path) const
{
    // The root itself reads as "/". With a root length of 5, "/data/a" gives "/a".
    if (full_path.length() <= m_root_len)
        return "/";
    return full_path.substr(m_root_len, -1);
}

bool WalkEntryFilter::IsIgnored(const DIR_ENTRY& entry, const ustring& full_path)
{
    if (entry.type != FT_FILE && entry.type != FT_DIR)
        return true;
    // Received files, partial transfers and the recycle bin live there:
    // none of it is the user's.
    if (entry.type == FT_DIR && full_path == m_working_dir)
        return true;
    FilterContext& filter = m_filter;
    filter.is_dir = entry.type == FT_DIR;
    // Assigned in place, by the same rule as RelativePath, so that no temporary string is made per
    // entry.
    if (full_path.length() <= m_root_len)
        filter.path.assign("/");
    else
        filter.path.assign(full_path.c_str() + m_root_len, full_path.length() - m_root_len);
    filter.full_path.assign(full_path);
    return !SyncGate::Passes(filter, SyncGate::Mode::kPath, m_walk);
}
