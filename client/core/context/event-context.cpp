/*
 * Collects what the work on one event needs and keeps a cached copy of its database row in step
 * with the writes. The event and the entry are set first; Update then derives the paths and loads
 * the row from those two, so it has to run again after either changes. The writing methods share
 * one shape: test for a database handle, make the call, log and return -1 on failure, and touch
 * the cached row only after success. Progress reports draw on the stream's counters and an atomic
 * size.
 */
#include "client/core/context/event-context.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "client/core/working-directory/working-directory.h"
#include "lib/log/logger.h"

namespace {

const ustring kComponent("worker_debug");

ustring NextReceiveFolder()
{
    // Atomic, so contexts constructed at the same moment on different threads draw different
    // numbers. With eight folders the draws 0 to 7 give folders 0 to 7, and draw 8 starts again at
    // folder 0.
    static std::atomic<unsigned> next{0};
    const std::string name = "#QuilReceive" + std::to_string(next++ % EventContext::kReceiveFolders);
    return ustring(name.c_str());
}

} // namespace

const char* const EventContext::WORKING_DIRECTORY = kWorkingDirectoryName;
const char* const EventContext::RECYCLE_BIN = "#QuilRecycle";
const char* const EventContext::FILE_DATA_KEY = "file.data";

EventContext::EventContext() : receive_folder(NextReceiveFolder())
{
    Clear();
}

// The stream is missing from the list on purpose of ownership: it is default-constructed, so a
// receive follower set on the other context does not carry over. The size needs an explicit load
// because std::atomic cannot be copied.
EventContext::EventContext(const EventContext& other)
    : current_event(other.current_event), root_entry(other.root_entry), connection(other.connection),
      full_path(other.full_path), working_directory(other.working_directory),
      sign_directory(other.sign_directory), database_record(other.database_record),
      receive_folder(NextReceiveFolder()), file_system(other.file_system), event_size(other.event_size.load())
{
    trans_stream.ResetFileProgress(FILE_DATA_KEY);
}

void EventContext::Clear()
{
    current_event.clear();
    trans_stream.ResetFileProgress(FILE_DATA_KEY);
    event_size = 0;
    root_entry.clear();
    database_record.Clear();
    full_path.clear();
    working_directory.clear();
    sign_directory.clear();
}

// The derived paths and the cached row still belong to the previous event until Update runs.
void EventContext::SetEvent(const Event& event)
{
    current_event = event;
    trans_stream.ResetFileProgress(FILE_DATA_KEY);
    event_size = event.m_data_size;
}

void EventContext::SetEntry(const Registry::Entry& entry)
{
    root_entry = entry;
}

void EventContext::SetConnection(const Connection& conn)
{
    connection = conn;
}

void EventContext::Update()
{
    sign_directory = root_entry.config_path + "/db/sign";
    // With the local folder "/data/a", the path "/x.txt" gives "/data/a/x.txt"; appending "/" for
    // the folder itself would leave a trailing slash.
    if (current_event.m_path == "/")
        full_path = root_entry.local_path;
    else
        full_path = root_entry.local_path + current_event.m_path;
    working_directory = root_entry.local_path + "/" + WORKING_DIRECTORY;
    // Reading into a fresh record keeps the previous event's row out of the cache when the look-up
    // fails. Only a result of exactly 1 counts as found, and the null test comes first so that a
    // missing handle is never dereferenced.
    DBFileInfo record;
    if (!root_entry.event_db || root_entry.event_db->getEventInfo(current_event.m_path, record) != 1)
        record.Clear();
    database_record = record;
}

ustring EventContext::GetRecycleBinDir() const
{
    return working_directory + "/" + RECYCLE_BIN;
}

FileEventDB& EventContext::GetEventDatabaseSafe() const
{
    if (root_entry.event_db)
        return *root_entry.event_db;
    static FileEventDB empty;
    return empty;
}

int EventContext::UpdateDatabaseInfo(const DBFileInfo& info)
{
    if (!root_entry.event_db) {
        LOG_ERROR(kComponent, "UpdateDatabaseInfo: Missing database handle.");
        return -1;
    }
    // Here 0 means success, unlike getEventInfo in Update, where 1 means a row was found.
    const int r = root_entry.event_db->setEventInfo(info);
    if (r != 0) {
        LOG_ERROR(kComponent, "UpdateDatabaseInfo: Failed to update database. (code: %d)", r);
        return -1;
    }
    database_record = info;
    return 0;
}

// Works on the two given paths and not on the event's own. To cache the row of new_path, set an
// event with that path and call Update.
int EventContext::RenameDatabaseInfo(const ustring& old_path, const ustring& new_path, uint64_t sync_id,
                                     uint64_t max_id)
{
    if (!root_entry.event_db) {
        LOG_ERROR(kComponent, "RenameDatabaseInfo: Missing database handle.");
        return -1;
    }
    const int r = root_entry.event_db->renameLocalEventInfo(old_path, new_path, sync_id, max_id);
    if (r != 0) {
        LOG_ERROR(kComponent, "RenameDatabaseInfo: Failed to update database. (code: %d)", r);
        return -1;
    }
    return 0;
}

int EventContext::CommitRemoveDatabase()
{
    if (!root_entry.event_db) {
        LOG_ERROR(kComponent, "RemoveDatabaseInfo: Missing database handle.");
        return -1;
    }
    const int r = root_entry.event_db->commitRemove(current_event.m_path);
    if (r != 0) {
        LOG_ERROR(kComponent, "RemoveDatabaseInfo: Failed to update database. (code: %d).", r);
        return -1;
    }
    database_record.Clear();
    return 0;
}

int EventContext::RemoveLocalDatabaseInfo()
{
    if (!root_entry.event_db) {
        LOG_ERROR(kComponent, "RemoveDatabaseInfo: Missing database handle.");
        return -1;
    }
    const int r = root_entry.event_db->rmLocalEventInfo(current_event.m_path);
    if (r != 0) {
        LOG_ERROR(kComponent, "RemoveDatabaseInfo: Failed to update database. (code: %d).", r);
        return -1;
    }
    database_record.Clear();
    return 0;
}

ProtocolClient EventContext::GetProtocolClient()
{
    // The client is given the address of this context's stream, so it must not be used after the
    // context is gone. The working folder is read now, so Update has to come first.
    ProtocolClient client(&trans_stream, connection);
    client.SetReceiveLocation(working_directory, receive_folder);
    return client;
}

TransferStatus EventContext::GetTransferStatus() const
{
    uint64_t moved = 0;
    uint64_t size = 0;
    trans_stream.GetFileProgress(moved, size);
    TransferStatus status;
    // If 30 bytes have moved of a body ending at 80 and the server's size is 100, the report is 30
    // of 100. Capping the moved bytes at the whole keeps the sent size from exceeding the total; a
    // whole of 0 leaves the status at STATUS_NONE.
    const uint64_t whole = std::max(size, event_size.load());
    if (whole != 0) {
        status.SetSentSize(std::min(moved, whole));
        status.SetTotalSize(whole);
        status.SetStatus(TransferStatus::STATUS_TRANSFER);
    }
    return status;
}
