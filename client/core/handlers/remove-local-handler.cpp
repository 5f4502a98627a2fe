#include "client/core/handlers/internal/remove-local-handler.h"

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/dispatcher/error-callback.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/handlers/internal/download-remote-handler.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/sync-gate.h"
#include "client/core/helpers/file-helper.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

// Lines of a blocked local removal: the path rules alone apply.
const SyncGate::Lines kRemoveGateLines{
    {"Filtered Event (system): '%s' (blocked: %d)"},
    {"Worker (%d): Filtered Event (session) '%s' (blocked: %d).", true},
    {},
    {},
    {},
    {},
};

// Uploads of what a removal kept, queued once the removal's own event is
// over: an event queued on its path meanwhile would keep that event
// pending and have it run again. A folder marked to expand has what it
// holds uploaded too.
class QueueUploadsCallback : public ErrorCallback {
public:
    struct Upload {
        ustring path;
        bool is_dir;
        bool expand;
    };

    void Add(const ustring& path, bool is_dir, bool expand = false)
    {
        uploads.push_back({path, is_dir, expand});
    }

    void Exec(EventContext& context) override
    {
        for (const Upload& u : uploads) {
            PushUploadEvent(context.GetEntry(), u.path, u.is_dir);
            if (u.expand)
                EventManager::getInstance().IssueExpand(context.GetEntry().sess_id, u.path);
        }
    }

private:
    std::vector<Upload> uploads;
};

} // namespace

bool RemoveLocalHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_REMOVE && event.isServerEvent();
}

int RemoveLocalHandler::Handle()
{
    EventContext& ctx = GetContext();
    File file(ctx.GetFullPath());
    SetAbortable(true);
    if (const int refused = DownloadRemoteHandler::RefuseUnsafePath(*this))
        return refused;
    if (ctx.GetPath() == "/") {
        // The server folder of the session is gone: that is for the session
        // to report, never a reason to empty the sync folder.
        LOG_WARNING(kComp, "Worker (%d): Server removal of the sync folder '%s' itself is not carried out.",
                    GetWorkerId(), ctx.GetFullPath().c_str());
        return ERR_OK;
    }

    int code = 0;
    if (!TestRemoveLocalFilter(code))
        return HandleFilteredEvent(code);
    if (IsFakeRemoveLocalEvent(file))
        return ERR_OK;
    if (!file.CanWrite()) {
        LOG_WARNING(kComp, "Worker (%d): Unable to handle locked/no permission file '%s'.", GetWorkerId(),
                    ctx.GetFullPath().c_str());
        return ERR_LOCKED_FILE;
    }

    const DBFileInfo record = ctx.GetDatabaseInfo();
    if (record.syncID == 0 && file.IsDirectory()) {
        // Nothing of it is known to have been on the server (or the records
        // went with an earlier run of this removal, which kept it): a
        // folder of the user's own, left where it is and uploaded with
        // what it holds.
        LOG_INFO(kComp, "Worker (%d): Folder '%s' is not in the database: it stays and is uploaded.",
                 GetWorkerId(), ctx.GetFullPath().c_str());
        auto uploads = std::make_unique<QueueUploadsCallback>();
        uploads->Add(ctx.GetPath(), true, true);
        SetCallback(std::move(uploads));
        return ERR_OK;
    }
    if (record.syncID != 0 &&
        !FileHelper::ContentChanged(ctx.GetPath(), ctx.GetEntry().isMSDOS, &ctx.GetForceHashCheckList(),
                                    file.GetPath(), record, GetAbortFlag())) {
        int r = 0;
        if (file.IsDirectory()) {
            // A folder always matches its own record: what it holds decides.
            RemovedFolderSurvey survey(ctx.GetEventDatabaseSafe(), &ctx.GetForceHashCheckList(),
                                       ctx.GetEntry().isMSDOS, ctx.GetPath(), ctx.GetFullPath());
            if (survey.Run(GetAbortFlag()) != 0)
                return ERR_INT;
            r = survey.Unchanged() ? Remove(file) : RemoveUnchangedEntries(survey);
        } else {
            r = Remove(file);
        }
        if (r != 0) {
            LOG_ERROR(kComp, "Worker (%d): Failed to remove '%s'", GetWorkerId(), ctx.GetFullPath().c_str());
            return ERR_SYS;
        }
    } else {
        LOG_INFO(kComp, "Worker (%d): Detect local modification to '%s', resolve conflict.", GetWorkerId(),
                 ctx.GetFullPath().c_str());
        if (ConflictRename(ctx.GetFullPath(), ctx.GetConnectionInfo().computer_name, "Conflict") < 0)
            return ERR_SYS;
    }
    SetUINotification(UI_NOTIFY_SERVER_REMOVE);
    return ERR_OK;
}

bool RemoveLocalHandler::TestRemoveLocalFilter(int& code)
{
    return SyncGate::Passes(*this, GetContext(), SyncGate::Mode::kPath, std::nullopt, kRemoveGateLines, code);
}

int RemoveLocalHandler::HandleFilteredEvent(int code)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    if (IsSystemFilterType(code) && !IsPreserveSystemFilterEvent(code)) {
        LOG_WARNING(kComp, "filter type %d is system filter type and do not preserve it", code);
        return ERR_OK;
    }
    if (!FileEventDB::IsValidFilterType(code)) {
        LOG_WARNING(kComp, "filter type %d is not accepted", code);
        return ERR_OK;
    }
    EventContext& ctx = GetContext();
    if (ctx.GetEventDatabaseSafe().setServerFilteredEvent(
            FileEventDB::ToFilteredEvent(ctx.GetEvent(), FilteredEvent::FILTERED_SELECTIVE_SYNC)) < 0) {
        LOG_ERROR(kComp, "serServerFilteredEvent: failed to set server filtered database");
        return ERR_SYS;
    }
    LOG_INFO(kComp, "Worker (%d): File '%s' cannot pass filter testing.", GetWorkerId(),
             ctx.GetFullPath().c_str());
    return ERR_OK;
}

bool RemoveLocalHandler::IsFakeRemoveLocalEvent(const File& file)
{
    EventContext& ctx = GetContext();
    const DBFileInfo record = ctx.GetDatabaseInfo();
    const Event& event = ctx.GetEvent();
    if (!file.Exists()) {
        LOG_INFO(kComp, "Worker (%d): File '%s' has already been removed.", GetWorkerId(),
                 ctx.GetFullPath().c_str());
        ctx.CommitRemoveDatabase();
        return true;
    }
    if (record.syncID == 0 || record.maxSyncID <= event.m_max_id)
        return false;
    LOG_WARNING(
        kComp,
        "Worker (%d): Based sync id was changed. Can't remove local [%s]. db max_id = '%llu', event max_id = "
        "'%llu'.",
        GetWorkerId(), ctx.GetPath().c_str(), Ull(record.maxSyncID), Ull(event.m_max_id));
    if (record.fileType == 0)
        return true;
    auto callback = std::make_unique<CreateEventCallback>();
    if (record.syncID < event.m_sync_id) {
        // The folder itself went with this removal; the newer state is of
        // what lies below it, a kept file uploaded again since, say. Its own
        // record still says it is on the server, which would take its upload
        // for no change: it is removed as a folder that holds other work is,
        // what is older than the removal going and the folder uploaded anew.
        LOG_INFO(kComp,
                 "Worker (%d): '%s' is gone from the server but holds newer work: scan it and upload it.",
                 GetWorkerId(), ctx.GetFullPath().c_str());
        callback->SetRescanningServerRemoveEvent(ctx.GetPath(), event.m_sync_id, event.m_max_id);
    } else {
        LOG_INFO(kComp, "Worker (%d): Expand server delete event for '%s'.", GetWorkerId(),
                 ctx.GetFullPath().c_str());
        callback->SetExpandServerDeleteEvent(ctx.GetPath(), event.m_sync_id, event.m_max_id);
    }
    SetErrorAction(ACTION_DONE, std::move(callback));
    return true;
}

int RemoveLocalHandler::Remove(File& file)
{
    if (RemoveToRecycleBin(file) < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to remove '%s'", GetWorkerId(),
                  GetContext().GetFullPath().c_str());
        return -1;
    }
    return 0;
}

ustring RemoveLocalHandler::RecyclePlace(ustring& name)
{
    const ustring bin = GetContext().GetRecycleBinDir();
    // The bin may have been emptied away; without it every removal would
    // fail for good.
    if (FSMKDir(bin, true) != 0)
        return ustring();
    name = File::CreateTempFilePath("");
    return name.empty() ? ustring() : bin + name;
}

int RemoveLocalHandler::RemoveToRecycleBin(File& file)
{
    EventContext& ctx = GetContext();
    ustring name;
    const ustring destination = RecyclePlace(name);
    if (destination.empty() || !file.Rename(destination)) {
        LOG_ERROR(kComp, "Worker (%d): Failed to (re)move directory from '%s' to '%s'.", GetWorkerId(),
                  ctx.GetFullPath().c_str(), destination.c_str());
        return -1;
    }
    const Registry::Entry& entry = ctx.GetEntry();
    if (!entry.event_db) {
        LOG_CRIT(kComp, "Worker (%d): Missing event db handle.", GetWorkerId());
        return -1;
    }
    if (file.IsFile()) {
        if (entry.event_db->dumpFileToRecycleBin(name, ctx.GetPath()) < 0) {
            LOG_ERROR(kComp, "Worker (%d): Failed to dumpFileToRecycleBin '%s'.", GetWorkerId(),
                      ctx.GetFullPath().c_str());
            return -1;
        }
    } else if (entry.event_db->dumpDirToRecycleBin(name, ctx.GetPath()) < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to dumpDirToRecycleBin '%s'.", GetWorkerId(),
                  ctx.GetFullPath().c_str());
        return -1;
    }
    Registry::getInstance().InitRecycleTime(entry, static_cast<uint32_t>(::time(nullptr)));
    return 0;
}

int RemoveLocalHandler::RemoveUnchangedEntries(const RemovedFolderSurvey& survey)
{
    EventContext& ctx = GetContext();
    Registry::Entry& entry = ctx.GetEntry();
    if (!entry.event_db) {
        LOG_CRIT(kComp, "Worker (%d): Missing event db handle.", GetWorkerId());
        return -1;
    }
    const ustring root = ctx.GetLocalWatch();

    // The moves first, then their records together: disk work never holds
    // the database.
    struct Moved {
        ustring name;
        RemovedFolderSurvey::Item item;
    };
    std::vector<Moved> moved;
    bool failed = false;
    for (const RemovedFolderSurvey::Item& item : survey.Movable()) {
        ustring name;
        const ustring destination = RecyclePlace(name);
        File entry_file(root + item.path);
        if (destination.empty() || !entry_file.Rename(destination)) {
            LOG_ERROR(kComp, "Worker (%d): Failed to (re)move directory from '%s' to '%s'.", GetWorkerId(),
                      (root + item.path).c_str(), destination.c_str());
            failed = true;
            break;
        }
        moved.push_back({name, item});
    }

    FileEventDB::Batch batch(*entry.event_db);
    for (const Moved& m : moved) {
        const int r = m.item.is_dir ? entry.event_db->dumpDirToRecycleBin(m.name, m.item.path)
                                    : entry.event_db->dumpFileToRecycleBin(m.name, m.item.path);
        if (r < 0) {
            LOG_ERROR(kComp, "Worker (%d): Failed to record '%s' in the recycle bin.", GetWorkerId(),
                      m.item.path.c_str());
            failed = true;
        }
    }
    // What stays is no longer on the server: its records go, and it is
    // uploaded again as new.
    if (!failed && ctx.CommitRemoveDatabase() != 0)
        failed = true;
    if (batch.commit() != 0)
        failed = true;
    if (!moved.empty())
        Registry::getInstance().InitRecycleTime(entry, static_cast<uint32_t>(::time(nullptr)));
    if (failed)
        return -1;
    auto uploads = std::make_unique<QueueUploadsCallback>();
    for (const RemovedFolderSurvey::Item& item : survey.Kept()) {
        LOG_INFO(kComp, "Worker (%d): '%s' stays and is uploaded again.", GetWorkerId(), item.path.c_str());
        uploads->Add(item.path, item.is_dir);
    }
    SetCallback(std::move(uploads));
    return 0;
}
