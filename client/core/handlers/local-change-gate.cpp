/*
 * Tests a local change in a fixed order, first the rules on its path, then the limits on its size,
 * and stops at the first filter that blocks. The blocking filter's code stays in the caller's
 * variable, and is 0 after a pass. The recorded-filter test chains the two groups with the size
 * the database holds, so it needs no file on disk.
 */
#include "client/core/handlers/local-change-gate.h"

#include "client/core/context/event-context.h"
#include "client/core/filters/filter-helper.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/log/logger.h"

namespace {

const char kComp[] = "worker_debug";

} // namespace

bool LocalChangeGate::IsReadOnly(EventHandler& handler)
{
    EventContext& ctx = handler.GetContext();
    const Registry::Entry& entry = ctx.GetEntry();
    if (!entry.read_only)
        return false;
    LOG_INFO(
        kComp, "Worker (%d): File '%s' in registry entry (with session id %llu) is read-only, ignore event.",
        handler.GetWorkerId(), ctx.GetFullPath().c_str(), static_cast<unsigned long long>(entry.sess_id));
    return true;
}

// The path comes from context while handler supplies only the worker id for the log, so the two
// may describe different paths.
bool LocalChangeGate::PassPathRules(EventHandler& handler, EventContext& context, int& code)
{
    const ustring path = context.GetPath();
    code = FilterHelper::TestSystemFilter(context);
    if (code != 0) {
        LOG_WARNING(kComp, "Worker(%d): Filtered Event (system): '%s' (blocked: %d).", handler.GetWorkerId(),
                    path.c_str(), code);
        // Converted only after the log line, which therefore shows the filter's own code; session
        // codes below are returned unconverted.
        EventHandler::SetSystemFilterType(code);
        return false;
    }
    code = FilterHelper::TestCommonFilter(context);
    if (code != 0) {
        LOG_WARNING(kComp, "Worker(%d): Filtered Event (session): '%s' (blocked: %d).", handler.GetWorkerId(),
                    path.c_str(), code);
        return false;
    }
    return true;
}

bool LocalChangeGate::PassRecordedFilters(EventHandler& handler, int& code)
{
    EventContext& ctx = handler.GetContext();
    if (!PassPathRules(handler, ctx, code))
        return false;
    const DBFileInfo record = ctx.GetDatabaseInfo();
    // A folder has no size to limit, and syncID 0 means no recorded size to trust; code is already
    // 0 here.
    if (ctx.GetEvent().isDir() || record.syncID == 0)
        return true;
    return PassSizeLimits(handler, ctx.GetPath(), record.fileSize, code);
}

bool LocalChangeGate::PassSizeLimits(EventHandler& handler, const ustring& path, uint64_t size, int& code)
{
    const Registry::Entry& entry = handler.GetContext().GetEntry();
    // A session without a list has no limit, which counts as a pass.
    code = entry.black_list ? entry.black_list->TestFileSize(size) : 0;
    if (code != 0) {
        LOG_WARNING(kComp, "Worker(%d): Filtered Event (session): '%s' (blocked: %d).", handler.GetWorkerId(),
                    path.c_str(), code);
        return false;
    }
    code = entry.server_black_lists ? entry.server_black_lists->TestFileSize(size) : 0;
    if (code != 0) {
        LOG_WARNING(kComp, "Worker(%d): Filtered Event (server): '%s' (blocked: %d).", handler.GetWorkerId(),
                    path.c_str(), code);
        return false;
    }
    return true;
}
