/*
 * Decides, before a handler is asked, whether an event is dropped and what the worker then does
 * with it. The rules run in a fixed order and stop at the first that drops the event; that rule
 * has already set the action, either finishing the event or giving it back. When no rule drops it,
 * the action is left as it was.
 */
#include "client/core/dispatcher/internal/preliminary-filter.h"

#include <algorithm>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/dispatcher-internal.h"
#include "lib/log/logger.h"

namespace {

constexpr uint32_t kScanFlags = Event::F_EXPAND | Event::F_RESCAN | Event::F_LOCAL_SUBDIR_RESCAN |
                                Event::F_SERVER_SUBDIR_RESCAN | Event::F_LOCAL_SUBDIR_RESCAN_STAT |
                                Event::F_SERVER_SUBDIR_RESCAN_STAT;

} // namespace

bool PreliminaryFilter::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    const Registry::Entry& entry = GetContext().GetEntry();
    // The order matters when two rules match: a file at "/a/b" in a paused, non-recursive session
    // is given back by the pause rule, not finished by the last one.
    return FilterLocalRootEvent(event, entry) || FilterPauseSession(event, entry) ||
           FilterLocalWatchNotExist(event, entry) || FilterEventForNoRecursive(event, entry);
}

bool PreliminaryFilter::FilterLocalRootEvent(const Event& event, const Registry::Entry&)
{
    // One scan bit is enough to let a root event through, since the scan still has work to do.
    if (!event.isDir() || (event.m_mode & kScanFlags) != 0 || event.m_path != "/" || event.isServerEvent())
        return false;
    LOG_INFO(kComponent, "Worker (%d): Ignore local root folder event: sess_id = '%llu'", GetWorkerId(),
             static_cast<unsigned long long>(event.m_sess_id));
    SetErrorAction(ACTION_DONE);
    return true;
}

bool PreliminaryFilter::FilterPauseSession(const Event& event, const Registry::Entry& entry)
{
    // Expands and rescans pass this rule even while the session is paused.
    if (!entry.pause || event.isExpand() || event.isRescan())
        return false;
    LOG_INFO(kComponent, "Worker (%d): session %llu is paused, process this event (%s) later.", GetWorkerId(),
             static_cast<unsigned long long>(event.m_sess_id), event.m_path.c_str());
    SetErrorAction(ACTION_RETURN_EVENT);
    return true;
}

bool PreliminaryFilter::FilterLocalWatchNotExist(const Event&, const Registry::Entry&)
{
    return false;
}

bool PreliminaryFilter::FilterEventForNoRecursive(const Event& event, const Registry::Entry& entry)
{
    if (entry.recursive)
        return false;
    bool drop = false;
    // Directories other than the root go whatever their depth, so even "/a" is dropped.
    if (event.isDir() && event.m_path != "/") {
        drop = true;
    } else {
        const std::string_view path = event.m_path.view();
        // Counts separators, the leading one included: "/a.txt" has one and stays, "/a/b.txt" has
        // two and is dropped. The root directory "/" also has one and stays.
        drop = std::count(path.begin(), path.end(), '/') > 1;
    }
    if (!drop)
        return false;
    LOG_INFO(kComponent, "Worker (%d): Filter out recursive events. (path: %s, type: %s)", GetWorkerId(),
             event.m_path.c_str(), event.isDir() ? "dir" : "file");
    SetErrorAction(ACTION_DONE);
    return true;
}
