#include "client/core/handlers/internal/expand-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-folder.h"
#include "client/core/handlers/internal/walk-entry-filter.h"
#include "client/core/helpers/file-helper.h"
#include "include/error-code.h"
#include "lib/filterlist/black-list2.h"
#include "lib/log/logger.h"

namespace {

// Queues each entry as it is read: nothing of the tree is held in memory.
class ExpandWalker : public WalkHandler {
public:
    ExpandWalker(const Registry::Entry& entry, size_t root_len, int worker_id)
        : reg(entry), filter(reg, root_len, "expander"), worker_id(worker_id)
    {
    }

    bool IsIgnored(const DIR_ENTRY& entry, const ustring& full_path) override
    {
        return filter.IsIgnored(entry, full_path);
    }

    int Handle(const DIR_ENTRY& entry, const ustring& full_path) override
    {
        const ustring path = filter.RelativePath(full_path);
        LOG_DEBUG(kComp, "Worker (%d): ExpandWalker push upload event for '%s'.", worker_id, path.c_str());
        PushUploadEvent(reg, path, entry.type == FT_DIR);
        return 0;
    }

    // Uploads only: a folder that cannot be read yields fewer of them and
    // never a removal, so the walk goes on.
    int HandleUnreadable(const ustring&) override { return 0; }

private:
    // Keeps the session's rule objects alive for the walk.
    Registry::Entry reg;
    WalkEntryFilter filter;
    const int worker_id;
};

} // namespace

int ExpandHandler::Handle()
{
    EventContext& ctx = GetContext();
    const ustring full_path = ctx.GetFullPath();
    LOG_INFO(kComp, "Worker (%d): Expand directory '%s'.", GetWorkerId(), full_path.c_str());
    // A session abort leaves the expansion running: the folder's entries
    // would get no events otherwise. A stop of the worker still ends it.
    SetAbortable(false);
    ExpandWalker walker(ctx.GetEntry(), ctx.GetLocalWatch().length(), GetWorkerId());
    if (ctx.GetEntry().black_list && ctx.GetBlackList().TestDirectoryPath(ctx.GetPath()) != 0) {
        LOG_INFO(kComp, "Expand root path '%s' is filtered.", full_path.c_str());
        return ERR_OK;
    }
    if (LocalFolder::State(ctx.GetLocalWatch(), ctx.GetPath()) != LocalFolder::Found::kFolder) {
        LOG_INFO(kComp, "Worker (%d): '%s' is no folder of the tree (gone, or reached through a link).",
                 GetWorkerId(), full_path.c_str());
        return ERR_OK;
    }
    if (FileHelper::Walk(full_path, walker, 0, GetAbortFlag()) < 0)
        LOG_NOTE(kComp, "Worker (%d): Interrupted while expanding directory '%s'.", GetWorkerId(),
                 full_path.c_str());
    return ERR_OK;
}

bool ExpandHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode & Event::F_EXPAND) != 0;
}
