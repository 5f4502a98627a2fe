/*
 * Puts one mutex around the event tree and routes each call by whether the path is the root, the
 * event is a rename and the node is a folder. An event enters through Push, is handed out by Pop,
 * and then either ends in DoneEvent or goes back to waiting through Redo. Conversions share one
 * scratch attribute, so they happen under that mutex. The counts have a mutex of their own and can
 * be read while a tree operation runs.
 */
#include "client/eventpool/event-list2.h"

#include <utility>

#include "client/eventpool/event-counters.h"
#include "client/eventpool/event-tree.h"
#include "client/eventpool/path-split.h"
#include "client/eventpool/pool-attribute.h"
#include "client/eventpool/pool-log.h"
#include "include/mutex.h"

using eventpool::Attribute;
using eventpool::LogComp;

namespace {

bool IsRootPath(const ustring& path)
{
    return path == "/";
}

// Every way in names nodes by canonical paths only: another spelling would
// reach a node that its worker and its counts know under its own path.
bool Canonical(const Event& event)
{
    // For any type but a rename, m_opt is not checked here.
    if (eventpool::IsCanonicalPath(event.m_path.view()) &&
        (event.m_type != Event::EV_RENAME || eventpool::IsCanonicalPath(event.m_opt.view())))
        return true;
    LOG_WARNING(LogComp(), "Refused event with a path not in canonical form [%s] [%s].", event.m_path.c_str(),
                event.m_opt.c_str());
    return false;
}

} // namespace

// The tree is handed the counters, so they must be built first and destroyed last. The order of
// the members in the class ensures both, whatever the order written here.
EventList2::EventList2()
    : m_counters(std::make_unique<eventpool::EventCounters>()),
      m_tree(std::make_unique<eventpool::EventTree>(*m_counters)), m_scratch(std::make_unique<Attribute>())
{
}

// Defined here because the header only declares the tree, counter and attribute types, and
// unique_ptr needs the complete type to delete them.
EventList2::~EventList2() = default;

Attribute& EventList2::Convert(const Event& event)
{
    // The next conversion overwrites the result, and an add may move its strings away. Callers
    // therefore use the reference only under the same lock and convert again for each operation.
    eventpool::ConvertEventToAttr(event, *m_scratch);
    return *m_scratch;
}

const ustring& EventList2::StatusName(const Event& event)
{
    return event.m_type == Event::EV_RENAME ? event.m_opt : event.m_path;
}

int EventList2::Add(const Event& event, Attribute* previous, ustring* statusPath)
{
    if (!Canonical(event))
        return -1;
    Attribute& in = Convert(event);
    // Asked before the add, which may change what is waiting.
    if (statusPath && !m_tree->FollowedPath(in, StatusName(event), *statusPath))
        *statusPath = StatusName(event);
    // The root is tested before the type, so an event for "/" goes to AddRoot even if it is a
    // rename.
    if (IsRootPath(in.path))
        return m_tree->AddRoot(std::move(in), previous);
    if (in.type == Event::EV_RENAME)
        return eventpool::IsDir(in) ? m_tree->AddDirectoryRename(in, previous)
                                    : m_tree->AddFileRename(in, previous);
    return eventpool::IsDir(in) ? m_tree->AddDirectory(std::move(in), previous)
                                : m_tree->AddFile(std::move(in), previous);
}

int EventList2::Push(const Event& event, ustring* statusPath)
{
    if (Logger::IsEnabled(Logger::L_INFO, LogComp()))
        LOG_INFO(LogComp(), "[Push Event] = [%s]", event.toString().c_str());
    const MutexLock hold(m_mutex);
    return Add(event, nullptr, statusPath);
}

int EventList2::Push(const Event& event, Event& previous)
{
    Attribute before;
    const MutexLock hold(m_mutex);
    const int ret = Add(event, &before, nullptr);
    // This runs whatever Add returned. When the path is refused as not canonical, before is still
    // as constructed.
    eventpool::ConvertAttrToEvent(before, previous);
    return ret;
}

int EventList2::Pop(Event& event)
{
    const MutexLock hold(m_mutex);
    // The root's own event gates the whole pool. While it waits it is the one handed out, and DONE
    // is also the idle state in which the events below the root may go.
    switch (m_tree->RootStatus()) {
    case WAITING:
        return m_tree->PopRoot(event);
    case DONE:
        return m_tree->GetFirstWaiting(event);
    case PROCESSING:
    case RETRY:
        // While the sync folder's own event runs nothing else goes.
        break;
    }
    return -1;
}

int EventList2::Pop(const ustring& path, bool isDir, Event& event)
{
    if (!eventpool::IsCanonicalPath(path.view()))
        return -1;
    const MutexLock hold(m_mutex);
    LOG_DEBUG(LogComp(), "Event tree current status local_evnet: %d, server_event:%d.", m_counters->Local(),
              m_counters->Server());
    // There is a single root node, so isDir plays no part for "/".
    const int ret = IsRootPath(path) ? m_tree->PopRootByPath(event) : m_tree->PopByPath(path, isDir, event);
    if (ret == 0 && Logger::IsEnabled(Logger::L_INFO, LogComp()))
        LOG_INFO(LogComp(), "[Pop Event] = [%s]", event.toString().c_str());
    return ret;
}

int EventList2::DoneEvent(const Event& event)
{
    if (!Canonical(event))
        return -1;
    int ret;
    {
        const MutexLock hold(m_mutex);
        // This refers to the shared scratch attribute, so the lock has to last until the tree
        // update has returned.
        const Attribute& attr = Convert(event);
        if (IsRootPath(attr.path))
            ret = m_tree->UpdateRoot(attr);
        else if (attr.type == Event::EV_RENAME)
            ret = eventpool::IsDir(attr) ? m_tree->UpdateDirRenameDoneEvent(attr)
                                         : m_tree->UpdateFileRenameDoneEvent(attr);
        else
            ret =
                eventpool::IsDir(attr) ? m_tree->UpdateDirDoneEvent(attr) : m_tree->UpdateFileDoneEvent(attr);
        if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
            LOG_DEBUG(LogComp(), "DoneEvent ret = [%d], %s.", ret, event.toString().c_str());
        LOG_DEBUG(LogComp(), "DoneEvent local event = [%d], server event = [%d]", m_counters->Local(),
                  m_counters->Server());
    }
    // Callers see just 0 or -1; any negative result of the tree becomes -1.
    return ret < 0 ? -1 : 0;
}

int EventList2::Redo(const Event& event)
{
    if (!Canonical(event))
        return -1;
    const MutexLock hold(m_mutex);
    if (IsRootPath(event.m_path))
        return m_tree->RedoRoot();
    const Attribute& attr = Convert(event);
    return attr.type == Event::EV_RENAME ? m_tree->SetRenameWaitingStatus(attr)
                                         : m_tree->SetWaitingStatus(attr);
}

void EventList2::Clear()
{
    LOG_INFO(LogComp(), "========Clear=========");
    const MutexLock hold(m_mutex);
    // Holding the mutex over both resets keeps other tree operations from running between them.
    // The count getters do not take it and may still read the old counts for a moment.
    m_tree->Reset();
    m_counters->Reset();
}

void EventList2::ClearLocalEvent()
{
    LOG_INFO(LogComp(), "========RemoveLocalEvent=========");
    const MutexLock hold(m_mutex);
    m_tree->RemoveLocalEvents();
}

int EventList2::GetServerEventCount() const
{
    return m_counters->Server();
}

int EventList2::GetLocalEventCount() const
{
    return m_counters->Local();
}

bool EventList2::IsEmpty() const
{
    // The two counts are read under separate locks, so they can come from different moments while
    // other threads push or finish events.
    return m_counters->Local() == 0 && m_counters->Server() == 0;
}

void EventList2::SetWatchPath(const ustring& path)
{
    const MutexLock hold(m_mutex);
    m_tree->SetWatchPath(path);
}

void EventList2::SetStatusSink(std::shared_ptr<EventPoolStatusSink> sink)
{
    // Taking the mutex means that the sink never changes in the middle of a tree operation.
    const MutexLock hold(m_mutex);
    m_tree->SetStatusSink(std::move(sink));
}

void EventList2::Print()
{
    const MutexLock hold(m_mutex);
    m_tree->Print();
}

void EventList2::TraverseTree()
{
    const MutexLock hold(m_mutex);
    LOG_INFO(LogComp(), "========TraverseTree , server_event_count = [%d], local_event_count=[%d] =========",
             m_counters->Server(), m_counters->Local());
    m_tree->Traverse();
}

int EventList2::Inspect(const ustring& path, bool isDir, NodeInfo& out) const
{
    // Unlike the count getters, this and the two queries below read the tree itself and wait for a
    // running operation to end.
    const MutexLock hold(m_mutex);
    return m_tree->Inspect(path, isDir, out);
}

int EventList2::ChildNames(const ustring& folderPath, bool dirs, std::vector<ustring>& names) const
{
    const MutexLock hold(m_mutex);
    return m_tree->ChildNames(folderPath, dirs, names);
}

bool EventList2::HasLocalRemoval(const ustring& path) const
{
    const MutexLock hold(m_mutex);
    return m_tree->HasLocalRemoval(path);
}
