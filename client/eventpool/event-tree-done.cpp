/*
 * Takes events out of the tree or puts them back to waiting. A finish looks up the node, checks
 * that it is running an event of the same side, drops the folder's reference and the pending
 * count, and then erases the node or keeps it as a plain folder. A redo drops the reference but
 * leaves the pending count alone, since the event is still to be done. Removing local events walks
 * the whole tree and sets the local count afresh. Node status, reference counts and pending counts
 * have to change together, so callers hold the pool's mutex throughout.
 */
#include "client/eventpool/event-tree.h"
#include "client/eventpool/pool-log.h"

namespace eventpool {

int EventTree::UpdateRoot(const Attribute& attr)
{
    DirNode& root = *m_root;
    if (IsServerEvent(root.attr) != IsServerEvent(attr)) {
        LOG_WARNING(LogComp(), "Failed to UpdateRoot(attr mode is different) [%s].", attr.path.c_str());
        return -1;
    }
    if (root.status != EventList2::PROCESSING) {
        LOG_WARNING(LogComp(), "Failed to UpdateRoot (NOT PROCESSING) [%s] in status[%d].", root.NameText(),
                    root.status);
        return -1;
    }
    root.status = EventList2::DONE;
    // The side is read from the root's attribute before that is cleared. The pending count below
    // uses attr instead, which the first check has shown to be of the same side.
    DecreaseRefCount(&root, IsServerEvent(root.attr));
    ClearAttribute(root.attr);
    m_counters.Add(IsServerEvent(attr), -1);
    return 0;
}

int EventTree::UpdateFileDoneEvent(const Attribute& attr)
{
    return Finish<FileNode>(attr);
}

int EventTree::UpdateDirDoneEvent(const Attribute& attr)
{
    return Finish<DirNode>(attr);
}

int EventTree::UpdateFileRenameDoneEvent(const Attribute& attr)
{
    LOG_DEBUG(LogComp(), "Done file rename event.");
    return FinishRename<FileNode>(attr);
}

int EventTree::UpdateDirRenameDoneEvent(const Attribute& attr)
{
    LOG_DEBUG(LogComp(), "Done dir rename event.");
    return FinishRename<DirNode>(attr);
}

// The running node that `attr` finishes, with its folder; null, after the
// line that says why, when the finish is refused.
template <typename Node>
Node* EventTree::FindFinishable(const Attribute& attr, DirNode*& folder) const
{
    constexpr bool kFile = std::is_same_v<Node, FileNode>;
    std::string_view dir;
    std::string_view base;
    if (BaseName(attr.path.view(), dir, base) < 0)
        return nullptr;
    folder = WalkFolders(dir);
    if (!folder) {
        if (kFile)
            LOG_ERROR(LogComp(), "Failed to UpdateFileDoneEvent(parent not found) [%s]", attr.path.c_str());
        else
            LOG_DEBUG(LogComp(), "Failed to UpdateDirDoneEvent(parent not found) [%s].", attr.path.c_str());
        return nullptr;
    }
    Node* const node = FindChild<Node>(*folder, base);
    if (!node) {
        if (kFile)
            LOG_DEBUG(LogComp(), "Failed to UpdateFileDoneEvent(FileNode not found) [%s].",
                      attr.path.c_str());
        else
            LOG_DEBUG(LogComp(), "Failed to UpdateDirDoneEvent(DirNode not found) [%s].", attr.path.c_str());
        return nullptr;
    }
    // A node holds one event at a time, so a finish from the other side does not belong to the
    // event that is here now.
    if (IsServerEvent(node->attr) != IsServerEvent(attr)) {
        if (kFile)
            LOG_DEBUG(LogComp(), "Failed to UpdateFileDoneEvent(attr mode is diff) [%s].", attr.path.c_str());
        else
            LOG_DEBUG(LogComp(), "Failed to UpdateDirDoneEvent(attr mode is diff) [%s].", attr.path.c_str());
        return nullptr;
    }
    // A node in RETRY has had another event merged in while its worker ran. Refusing the finish
    // keeps that event from being dropped with the node; the worker first has to fetch it with Pop
    // by path.
    if (node->status != EventList2::PROCESSING) {
        if (kFile)
            LOG_DEBUG(LogComp(), "Failed to UpdateFileDoneEvent(NOT PROCESSING) [%s] in status[%d].",
                      node->NameText(), node->status);
        else
            LOG_DEBUG(LogComp(), "Failed to UpdateDirDoneEvent(NOT PROCESSING) [%s] in status[%d].",
                      node->NameText(), node->status);
        return nullptr;
    }
    return node;
}

template <typename Node>
int EventTree::Finish(const Attribute& attr)
{
    DirNode* folder = nullptr;
    Node* const node = FindFinishable<Node>(attr, folder);
    if (!node)
        return -1;
    // Kept in a local because the node's attribute is cleared or destroyed further down.
    const bool isServer = IsServerEvent(node->attr);
    DecreaseRefCount(folder, isServer);
    // The node of the other kind that waited behind this one may go now.
    FindAndUnSetFileTypeConflict<OtherKind<Node>>(*folder, node->Name());
    m_counters.Add(isServer, -1);

    if constexpr (std::is_same_v<Node, DirNode>) {
        // Events that arrived inside the folder while it ran keep it.
        if (node->HasChildren()) {
            // DONE with a cleared attribute marks a folder that stays just for what is inside it.
            // PutBack refuses such a node.
            node->status = EventList2::DONE;
            ClearAttribute(node->attr);
            return 0;
        }
    }
    auto& list = ChildList<Node>(*folder);
    // The erase destroys the node, so everything that needs its name or attribute comes before
    // this line.
    list.erase(list.find(node->Name()));
    RemoveDoneEventDir(folder);
    return 0;
}

template <typename Node>
int EventTree::FinishRename(const Attribute& attr)
{
    // The source is checked first, so that a refused finish leaves the
    // target running too.
    DirNode* folder = nullptr;
    if (!FindFinishable<Node>(attr, folder))
        return -1;
    // The target may have no node of its own, and then the source alone is finished. With one, a
    // rename of /a to /b finishes /b first and /a second, and each Finish takes 1 off the pending
    // count, 2 in all.
    if (const Node* const target = FindRenameTarget<Node>(attr)) {
        if (std::is_same_v<Node, FileNode>)
            LOG_DEBUG(LogComp(), "Done file rename virtual node on path: '%s'", attr.opt().c_str());
        else
            LOG_DEBUG(LogComp(), "Done dir rename virtual node on path: '%s'.", attr.opt().c_str());
        // Finish gets a copy because it clears or erases the very node that owns this attribute.
        // If it fails, the source is left running.
        const int ret = Finish<Node>(Attribute(target->attr));
        if (ret < 0)
            return ret;
    }
    return Finish<Node>(attr);
}

int EventTree::RedoRoot()
{
    DirNode& root = *m_root;
    // A root without an event has nothing to put back; waiting without one
    // would stop every later hand-out.
    if (!IsValid(root.attr))
        return -1;
    // Only a root in PROCESSING holds a reference, so dropping one in another state would
    // unbalance the count.
    if (root.status == EventList2::PROCESSING)
        DecreaseRefCount(&root, IsServerEvent(root.attr));
    root.status = EventList2::WAITING;
    return 0;
}

int EventTree::SetWaitingStatus(const Attribute& attr)
{
    std::string_view dir;
    std::string_view base;
    if (BaseName(attr.path.view(), dir, base) < 0)
        return -1;
    DirNode* const folder = RotateFolders(dir);
    if (!folder)
        return -1;
    // A file and a folder of the same name can exist side by side, so the event's kind decides
    // which of them is put back.
    return IsDir(attr) ? PutBack<DirNode>(*folder, base) : PutBack<FileNode>(*folder, base);
}

// Moving the node and its folders to the ends of their lists lets the other
// pending events go before the retry.
template <typename Node>
int EventTree::PutBack(DirNode& folder, std::string_view name)
{
    Node* const node = FindChild<Node>(folder, name);
    // A folder without an event of its own is not counted as pending; made
    // waiting it would hand out an empty event and unbalance the counters.
    if (!node || node->status == EventList2::DONE)
        return -1;
    // A node in RETRY or WAITING has no reference to give back. The pending count stays as it is:
    // with 3 local events pending, a redo leaves 3, while a finish would leave 2.
    if (node->status == EventList2::PROCESSING)
        DecreaseRefCount(&folder, IsServerEvent(node->attr));
    MoveChildToBack<Node>(folder, name);
    node->status = EventList2::WAITING;
    return 0;
}

int EventTree::SetRenameWaitingStatus(const Attribute& attr)
{
    return IsDir(attr) ? RedoRename<DirNode>(attr) : RedoRename<FileNode>(attr);
}

template <typename Node>
int EventTree::RedoRename(const Attribute& attr)
{
    LOG_DEBUG(LogComp(), "Redo rename event. (path: %s)", attr.path.c_str());
    int ret = SetWaitingStatus(attr);
    if (ret < 0) {
        LOG_ERROR(LogComp(), "Failed to redo rename event.");
        return ret;
    }
    const Node* const target = FindRenameTarget<Node>(attr);
    if (!target)
        return 0;
    LOG_DEBUG(LogComp(), "Redo rename virtual node. (path: %s)", attr.opt().c_str());
    // SetWaitingStatus works with views into the path it is given while it moves the target's
    // node, so it gets a copy rather than the node's own attribute.
    ret = SetWaitingStatus(Attribute(target->attr));
    if (ret < 0) {
        LOG_ERROR(LogComp(), "Failed to redo rename event.");
        return ret;
    }
    return 0;
}

void EventTree::RemoveLocalEvents()
{
    int kept = 0;
    // No reference counts are dropped during this walk, which is why it may run only while no
    // local event is being processed.
    RemoveLocalEventNode(*m_root, kept);
    // The root keeps its own event, so a local one there still counts.
    m_counters.SetLocal(IsValid(m_root->attr) && IsLocalEvent(m_root->attr) ? 1 : 0);
}

void EventTree::RemoveLocalEventNode(DirNode& folder, int& kept)
{
    for (auto it = folder.dir.begin(); it != folder.dir.end();) {
        DirNode& child = **it;
        int childKept = 0;
        // Children go first, because a folder can be removed only once nothing is left inside it.
        // Take a local folder with one local and one server file: the local file goes and
        // childKept is 1, so the folder stays without its event and adds 2 to kept, one for itself
        // and one for the server file.
        RemoveLocalEventNode(child, childKept);
        if (childKept == 0 && IsLocalEvent(child.attr)) {
            LOG_DEBUG(LogComp(), "[Remove Dir Node] = [%s]", child.NameText());
            FindAndUnSetFileTypeConflict<FileNode>(folder, child.Name());
            RemoveDirNode(child);
            it = folder.dir.erase(it);
            continue;
        }
        LOG_DEBUG(LogComp(), "[Cannot Remove Dir Node] = [%s],refTemp = [%d]", child.NameText(), childKept);
        // The folder is still needed as the way to the nodes below it, so just its own event is
        // dropped. A file of the same name no longer has to wait for it.
        if (IsLocalEvent(child.attr)) {
            FindAndUnSetFileTypeConflict<FileNode>(folder, child.Name());
            child.status = EventList2::DONE;
            ClearAttribute(child.attr);
        }
        kept += childKept + 1;
        ++it;
    }
    // Files come after the subfolders, so any folder still in the list at this point is one that
    // was kept.
    RemoveSubFileLocalEventNode(folder, kept);
}

void EventTree::RemoveSubFileLocalEventNode(DirNode& folder, int& kept)
{
    for (auto it = folder.file.begin(); it != folder.file.end();) {
        if (IsLocalEvent(it->attr)) {
            LOG_DEBUG(LogComp(), "[Remove File Node] = [%s]", it->NameText());
            // A kept folder of the same name may have been waiting behind this file, so its
            // conflict mark is lifted before the file goes.
            FindAndUnSetFileTypeConflict<DirNode>(folder, it->Name());
            it = folder.file.erase(it);
        } else {
            LOG_DEBUG(LogComp(), "[Cannot Remove File Node] = [%s]", it->NameText());
            ++kept;
            ++it;
        }
    }
}

} // namespace eventpool
