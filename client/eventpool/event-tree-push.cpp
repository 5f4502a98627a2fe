#include <utility>
#include <vector>

#include "client/eventpool/event-tree.h"
#include "client/eventpool/merge-rules.h"
#include "client/eventpool/pool-log.h"

namespace eventpool {

namespace {

bool IsRunning(Status status)
{
    return status == EventList2::PROCESSING || status == EventList2::RETRY;
}

} // namespace

int EventTree::AddRoot(Attribute&& in, Attribute* previous)
{
    DirNode& root = *m_root;
    if (!IsValid(root.attr)) {
        m_counters.Add(IsServerEvent(in), 1);
        root.attr = std::move(in);
        root.status = EventList2::WAITING;
        return 0;
    }
    Attribute pending = root.attr;
    HandleConflict(pending, in, root.attr);
    m_counters.Add(IsServerEvent(root.attr), 1);
    m_counters.Add(IsServerEvent(pending), -1);
    if (root.status == EventList2::PROCESSING)
        DecreaseRefCount(&root, IsServerEvent(pending));
    root.status = IsRunning(root.status) ? EventList2::RETRY : EventList2::WAITING;
    if (previous)
        *previous = std::move(pending);
    return 0;
}

int EventTree::AddFile(Attribute&& in, Attribute* previous)
{
    return AddNode<FileNode>(std::move(in), previous);
}

int EventTree::AddDirectory(Attribute&& in, Attribute* previous)
{
    return AddNode<DirNode>(std::move(in), previous);
}

template <typename Node>
int EventTree::AddNode(Attribute&& in, Attribute* previous)
{
    FollowWaitingRename(in);
    std::string_view dir;
    std::string_view base;
    if (BaseName(in.path.view(), dir, base) < 0)
        return -1;
    AddToNode<Node>(*GetAndEnsureParent(dir), base, std::move(in), previous);
    return 0;
}

template <typename Node>
void EventTree::AddToNode(DirNode& parent, std::string_view name, Attribute&& in, Attribute* previous)
{
    // Of a file and a folder of one name only one may run at a time: a node
    // that takes an event while the other holds one waits behind it.
    const auto markBehindOther = [&](Attribute& attr) {
        const OtherKind<Node>* const other = FindChild<OtherKind<Node>>(parent, name);
        if (other && other->status != EventList2::DONE && !IsFileTypeConflict(other->attr))
            SetFlag(attr, EventList2::F_FILE_TYPE_CONFLICT);
    };
    Node* node = FindChild<Node>(parent, name);
    if (!node) {
        markBehindOther(in);
        m_counters.Add(IsServerEvent(in), 1);
        ChildList<Node>(parent).append([&](auto& entry) {
            if constexpr (std::is_same_v<Node, FileNode>) {
                node = &entry;
            } else {
                entry = std::make_unique<DirNode>();
                node = entry.get();
            }
            if constexpr (std::is_same_v<Node, DirNode>)
                node->name.assign(name.data(), name.size());
            node->parent = &parent;
            node->status = EventList2::WAITING;
            node->attr = std::move(in);
        });
        return;
    }

    if (node->status != EventList2::DONE) {
        Attribute pending = node->attr;
        if (node->status == EventList2::PROCESSING)
            DecreaseRefCount(&parent, IsServerEvent(pending));
        m_counters.Add(IsServerEvent(pending), -1);
        if (IsRename(pending)) {
            // The fallback may turn this node into a plain remove or create.
            UndoRenamePair<Node>(pending);
            pending = node->attr;
        }
        HandleConflict(pending, in, node->attr);
        node->status = IsRunning(node->status) ? EventList2::RETRY : EventList2::WAITING;
        if (previous)
            *previous = std::move(pending);
    } else {
        if (previous)
            *previous = node->attr;
        // A folder that held only the events below it may meet a file of
        // its name that came meanwhile.
        markBehindOther(in);
        // Only a folder is ever DONE; a file's path buffer holds its name.
        if constexpr (std::is_same_v<Node, DirNode>)
            node->attr = std::move(in);
        else
            node->attr = in;
        node->status = EventList2::WAITING;
    }
    m_counters.Add(IsServerEvent(node->attr), 1);

    if constexpr (std::is_same_v<Node, DirNode>) {
        if (node->attr.type == Event::EV_REMOVE) {
            int kept = 0;
            RemoveSubNode(*node, IsServerEvent(node->attr), kept, node->attr.syncID);
        }
    }
}

// A server change pulled while a local folder rename still waits above its
// path happened before the server got the rename, which takes the change
// along to the new path: there the change is the state of the renamed
// folder's entry, at its old path it would make the folder again. Once the
// rename runs, a pulled change may already be the rename's own (the old
// paths' removals), so only a waiting rename is followed. A forced download
// names the path it is to fetch, so it stays.
bool EventTree::FollowedPath(const Attribute& in, const ustring& path, ustring& moved) const
{
    if (!IsServerEvent(in) || in.syncID == Event::kForcedSyncId)
        return false;
    std::string_view dir;
    std::string_view base;
    if (BaseName(path.view(), dir, base) < 0)
        return false;
    DirNode* folder = m_root.get();
    std::string_view component;
    while (NextComponent(dir, component)) {
        folder = FindChild<DirNode>(*folder, component);
        if (!folder)
            return false;
        const Attribute& rename = folder->attr;
        if (folder->status != EventList2::WAITING || rename.type != Event::EV_RENAME || !IsRename(rename) ||
            !IsLocalEvent(rename) || !FindRenameTarget<DirNode>(rename))
            continue;
        moved = rename.opt() + path.substr(rename.path.length(), ustring::npos);
        return true;
    }
    return false;
}

void EventTree::FollowWaitingRename(Attribute& in) const
{
    ustring moved;
    if (!FollowedPath(in, in.path, moved))
        return;
    LOG_INFO(LogComp(), "Server event [%s] follows the waiting rename of its folder to [%s].",
             in.path.c_str(), moved.c_str());
    in.path = std::move(moved);
}

ustring EventTree::TreePath(const DirNode& node)
{
    std::vector<const DirNode*> chain;
    for (const DirNode* n = &node; n->parent; n = n->parent)
        chain.push_back(n);
    ustring path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += (*it)->name;
    }
    return path;
}

void EventTree::ReportDropped(const ustring& path)
{
    if (!m_sink)
        return;
    const ustring absolute = m_watchPath + path;
    if (m_sink->RemoveFileStatus(absolute) != 0)
        LOG_ERROR(LogComp(), "Failed to rm synced event from FStatDB [%s].", path.c_str());
    m_sink->ReportUptodate(absolute, m_watchPath);
}

template <typename Node>
void EventTree::DropPendingEvent(DirNode& folder, Node& node, bool isServer)
{
    if (IsRename(node.attr))
        UndoRenamePair<Node>(Attribute(node.attr));
    FindAndUnSetFileTypeConflict<OtherKind<Node>>(folder, node.Name());
    m_counters.Add(isServer, -1);
}

// Drops the waiting events of one side inside a folder whose own event has
// become a remove of that side; a server event goes only when it is older
// than the remove.
void EventTree::RemoveSubNode(DirNode& folder, bool isServer, int& kept, uint64_t syncID)
{
    const auto qualifies = [&](Status status, const Attribute& a) {
        return status == EventList2::WAITING && IsServerEvent(a) == isServer &&
               (IsLocalEvent(a) || a.syncID < syncID);
    };

    for (auto it = folder.dir.begin(); it != folder.dir.end();) {
        DirNode& child = **it;
        int childKept = 0;
        RemoveSubNode(child, isServer, childKept, syncID);
        const bool drop = qualifies(child.status, child.attr);
        if (childKept == 0 && (child.status == EventList2::DONE || drop)) {
            LOG_DEBUG(LogComp(), "[Remove Dir Node] = [%s]", child.NameText());
            if (drop)
                DropPendingEvent(folder, child, isServer);
            // A folder without an event of its own has no path in its
            // attribute; its place in the tree names it.
            ReportDropped(IsValid(child.attr) ? child.attr.path : TreePath(child));
            RemoveDirNode(child);
            it = folder.dir.erase(it);
            continue;
        }
        LOG_DEBUG(LogComp(),
                  "[Cannot Remove Dir Node] = [%s],refTemp = [%d],status = [%d], event_mode_equal[%d]",
                  child.NameText(), childKept, folder.status, IsServerEvent(child.attr) == isServer);
        if (drop) {
            DropPendingEvent(folder, child, isServer);
            child.status = EventList2::DONE;
            ReportDropped(child.attr.path);
            ClearAttribute(child.attr);
        }
        kept += childKept + 1;
        ++it;
    }
    RemoveSubFileNode(folder, isServer, kept, syncID);
}

void EventTree::RemoveSubFileNode(DirNode& folder, bool isServer, int& kept, uint64_t syncID)
{
    for (auto it = folder.file.begin(); it != folder.file.end();) {
        FileNode& file = *it;
        const bool stays = IsRunning(file.status) || IsServerEvent(file.attr) != isServer ||
                           (IsServerEvent(file.attr) && file.attr.syncID >= syncID);
        if (stays) {
            LOG_DEBUG(LogComp(), "[Cannot Remove File Node] = [%s]", file.NameText());
            ++kept;
            ++it;
            continue;
        }
        LOG_DEBUG(LogComp(), "[Remove File Node] = [%s]", file.NameText());
        if (file.status == EventList2::WAITING)
            DropPendingEvent(folder, file, isServer);
        ReportDropped(file.attr.path);
        it = folder.file.erase(it);
    }
}

} // namespace eventpool
