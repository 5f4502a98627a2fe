#include <algorithm>
#include <chrono>
#include <vector>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/worker/worker.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventmgr/event-manager.h"
#include "lib/filestatus/file-status-db.h"

namespace {

// How long a status waits at most for the detector to hand on what the
// kernel holds; a detector busier than that leaves the sessions "syncing".
constexpr std::chrono::milliseconds kDetectorPatience(250);

// The desktop client reads a list without elements as null, not as an empty
// array: the member exists from the start and becomes an array only with
// its first element.
void Append(PObject& list, PObject element)
{
    list.asArray().push_back(std::move(element));
}

// A session is up to date only once its pulls caught up with the server and
// nothing of it waits or runs, walks included, nor is held by the detector.
const char* SessionStatus(const Registry::Entry& entry, size_t unfinished, bool settled)
{
    if (entry.pause)
        return "pause";
    return unfinished == 0 && settled ? "uptodate" : "syncing";
}

const char* TransferDirection(WorkingType type)
{
    return type == W_TYPE_UPLOAD ? "uploading" : "downloading";
}

} // namespace

void DriftvaleApp::get_status(const PObject&, PObject& reply)
{
    get_session_status(reply["session_list"]);
    get_connection_status(reply["connection_list"]);
    get_worker_status(reply["worker_list"]);
}

void DriftvaleApp::get_session_status(PObject& list)
{
    std::vector<Registry::Entry> entries;
    Registry::getInstance().GetAll(entries);
    const EventManager& events = EventManager::getInstance();
    Syncer* const pulls = syncer();
    // Records and emblem rows still to be committed are work done only in
    // part: a crash would have it done again.
    const bool rows_committed = !FileStatusDB::commitPending();
    const auto idle = [&](const Registry::Entry& entry, size_t unfinished) {
        return !entry.pause && unfinished == 0 && pulls != nullptr && pulls->IsCaughtUp(entry.sess_id) &&
               events.GetExpandWorkCount(entry.sess_id) == 0 && rows_committed &&
               !(entry.event_db && entry.event_db->commitPending());
    };
    // Work set aside until it is tried again is not done either.
    const auto unfinished_of = [&](const Registry::Entry& entry) {
        return events.GetAllPendingEventCount(entry.sess_id) + events.GetParkedCount(entry.sess_id);
    };
    // A change the kernel still holds is of some session: the detector is
    // asked once, only when a session looks settled, and everything is read
    // again after its answer, which may have brought events.
    bool changes_seen = true;
    Detector* const watcher = detector();
    if (watcher != nullptr && std::any_of(entries.begin(), entries.end(), [&](const Registry::Entry& entry) {
            return idle(entry, unfinished_of(entry));
        }))
        changes_seen = watcher->WaitForChangesSeen(kDetectorPatience);
    for (const Registry::Entry& entry : entries) {
        const size_t unfinished = unfinished_of(entry);
        const bool settled = changes_seen && idle(entry, unfinished);
        PObject element;
        element["connection_id"] = entry.conn_id;
        element["session_id"] = entry.sess_id;
        element["unfinished_files"] = static_cast<uint32_t>(unfinished);
        element["status"] = SessionStatus(entry, unfinished, settled);
        Append(list, std::move(element));
    }
}

void DriftvaleApp::get_connection_status(PObject& list)
{
    std::vector<Connection> connections;
    ConnectionManager::getInstance().get(connections);
    for (const Connection& connection : connections) {
        PObject element;
        element["connection_id"] = connection.getConnectionInfo().conn_id;
        element["status"] = connection.isConnected2() ? "connected" : "disconnected";
        Append(list, std::move(element));
    }
}

void DriftvaleApp::get_worker_status(PObject& list)
{
    for (size_t i = 0; i < worker_count(); ++i) {
        uint64_t session_id = 0;
        ustring path;
        WorkingType type = W_TYPE_NONE;
        uint64_t sent = 0;
        uint64_t total = 0;
        worker(i)->GetWorkingStatus(session_id, path, type, sent, total);
        if (type == W_TYPE_NONE)
            continue;
        PObject element;
        element["session_id"] = session_id;
        element["path"] = path;
        element["status"] = TransferDirection(type);
        element["progress"] = sent;
        element["total_size"] = total;
        Append(list, std::move(element));
    }
}
