/*
 * Takes pending events out of the tree for running. Handing one out fills the caller's Event,
 * marks the node PROCESSING and raises the running count of its side, server or local, on a folder
 * and everything above it. FindWaiting reads those counts to hold a folder's own event back while
 * work below it runs, so status and counts must change together. The search hands out WAITING
 * nodes only; a node in RETRY is taken again through the by-path calls.
 */
#include "client/eventpool/event-tree.h"
#include "client/eventpool/pool-log.h"

namespace eventpool {

namespace {

bool IsDoneOrRemove(Status status, const Attribute& attr)
{
    return status == EventList2::DONE || attr.type == Event::EV_REMOVE;
}

// An empty folder gives true. A DONE child is still entered, because its status tells only that it
// has no event of its own, not that nothing is pending below it.
bool IsAllSubNodeAreDeleteEvent(const DirNode& folder)
{
    for (const FileNode& file : folder.file) {
        if (!IsDoneOrRemove(file.status, file.attr))
            return false;
    }
    for (const auto& child : folder.dir) {
        if (!IsDoneOrRemove(child->status, child->attr) || !IsAllSubNodeAreDeleteEvent(*child))
            return false;
    }
    return true;
}

// Unlike IsAllSubNodeAreDeleteEvent, this looks only at nodes that are PROCESSING, so a waiting
// create below does not make it false. Each child folder is searched whatever its own status is.
bool IsAllSubProcessingNodeAreDeleteEvent(const DirNode& folder)
{
    for (const FileNode& file : folder.file) {
        if (file.status == EventList2::PROCESSING && file.attr.type != Event::EV_REMOVE) {
            LOG_INFO(LogComp(), "file '%s' is processing with event type [%d]", file.NameText(),
                     file.attr.type);
            return false;
        }
    }
    for (const auto& child : folder.dir) {
        if (!IsAllSubProcessingNodeAreDeleteEvent(*child)) {
            LOG_INFO(LogComp(), "AllSubProcessingNode are not Delete Event '%s'.", child->NameText());
            return false;
        }
        if (child->status == EventList2::PROCESSING && child->attr.type != Event::EV_REMOVE) {
            LOG_INFO(LogComp(), "Dir '%s' is processing with event type [%d]", child->NameText(),
                     child->attr.type);
            return false;
        }
    }
    return true;
}

} // namespace

// The status is not looked at, only whether the root holds an event; on -1 out is left as it was.
// The root has no parent folder to count on, so its running event is counted on the root itself,
// and AddRoot takes it off there when a new event merges in.
int EventTree::PopRoot(Event& out)
{
    DirNode& root = *m_root;
    if (!IsValid(root.attr))
        return -1;
    ConvertAttrToEvent(root.attr, out);
    root.status = EventList2::PROCESSING;
    IncreaseRefCount(&root, IsServerEvent(root.attr));
    LOG_INFO(LogComp(), "[Pop Event] = ['/', %llu, %s]", static_cast<unsigned long long>(root.attr.syncID),
             IsServerEvent(root.attr) ? "server" : "local");
    return 0;
}

// PopRoot would accept a root in any status, so the RETRY test has to be made here first.
int EventTree::PopRootByPath(Event& out)
{
    if (!IsValid(m_root->attr) || m_root->status != EventList2::RETRY)
        return -1;
    return PopRoot(out);
}

// Takes one named node again after an event was merged into it while it ran. That merge already
// took the node off the running counts when it turned PROCESSING into RETRY, so counting it here
// does not count it twice. A node that is WAITING, DONE or absent gives -1.
int EventTree::PopByPath(const ustring& path, bool isDir, Event& out)
{
    std::string_view dir;
    std::string_view base;
    if (BaseName(path.view(), dir, base) < 0)
        return -1;
    DirNode* const folder = WalkFolders(dir);
    if (!folder)
        return -1;
    const auto take = [&](auto* node) {
        if (!node || node->status != EventList2::RETRY)
            return -1;
        ConvertAttrToEvent(node->attr, out);
        node->status = EventList2::PROCESSING;
        IncreaseRefCount(folder, IsServerEvent(node->attr));
        return 0;
    };
    return isDir ? take(FindChild<DirNode>(*folder, base)) : take(FindChild<FileNode>(*folder, base));
}

// The counts start at the folder holding the node, so a folder's own event does not show in its
// own counts. For a rename of /a/x to /b/y, a and b each gain one and the root gains two, one for
// each half.
template <typename Node>
void EventTree::HandOut(DirNode& folder, Node& node, Event& out)
{
    const Attribute& attr = node.attr;
    ConvertAttrToEvent(attr, out);
    node.status = EventList2::PROCESSING;
    // Both halves of a rename go out together and both count as running.
    if (IsRename(attr)) {
        // If the target half is not found, the source still goes out and is counted alone.
        if (Node* const target = FindRenameTarget<Node>(attr)) {
            target->status = EventList2::PROCESSING;
            IncreaseRefCount(target->parent, IsServerEvent(target->attr));
        }
    }
    IncreaseRefCount(&folder, IsServerEvent(attr));
    if constexpr (std::is_same_v<Node, FileNode>)
        LOG_INFO(LogComp(), "[Pop File Event] = [%s], server = [%d], type = [%d], path = [%s]",
                 node.NameText(), IsServerEvent(attr), attr.type, attr.path.c_str());
    else
        LOG_INFO(LogComp(), "[Pop Dir Event] = [%s], server = [%d], type = [%d], path = [%s]",
                 node.NameText(), IsServerEvent(attr), attr.type, attr.path.c_str());
}

// Returns 0 only when out was filled. A successful rotation also ends in -1, so the caller has to
// ask again to get an event.
int EventTree::GetFirstWaiting(Event& out)
{
    // Once filled, this points at an attribute inside the tree, which is why the path is copied
    // before the rotation reorders the lists.
    RenameTargetSeen target;
    if (FindWaiting(*m_root, out, target) == 0)
        return 0;
    // Only the target of a rename whose source lies elsewhere was waiting:
    // send its folders to the back so that the next search gets there first.
    if (!target.attr || RotateNodesToLast(ustring(target.attr->path), target.isDir) == 0)
        return -1;
    if (target.isDir)
        LOG_ERROR(LogComp(), "Rotate nodes for virtual dir node failed.");
    else
        LOG_ERROR(LogComp(), "Rotate nodes for virtual file node failed.");
    return -1;
}

// Depth first, stopping at the first node that may run now. A folder's own
// event goes before anything inside it and only while nothing inside it
// runs; a running folder holds back its whole sub-tree. A sub-tree with
// nothing ready leaves the search to the folders after it, so a worker
// never idles while a later folder has work.
int EventTree::FindWaiting(DirNode& folder, Event& out, RenameTargetSeen& target)
{
    const FileNode* lastVirtualFile = nullptr;
    for (FileNode& file : folder.file) {
        // A virtual node is the target half of a rename and goes out with its source in HandOut,
        // so it is only remembered here.
        if (IsVirtual(file.attr)) {
            lastVirtualFile = &file;
            continue;
        }
        // A file marked with a type conflict stays WAITING but is passed over until the flag is
        // cleared.
        if (file.status == EventList2::WAITING && !IsFileTypeConflict(file.attr)) {
            HandOut(folder, file, out);
            return 0;
        }
    }

    const DirNode* lastVirtualDir = nullptr;
    for (auto& entry : folder.dir) {
        DirNode& child = *entry;
        // A virtual folder is not entered either, so events below it stay back as long as it is
        // half of a pair.
        if (IsVirtual(child.attr)) {
            lastVirtualDir = &child;
            continue;
        }
        if (child.status == EventList2::PROCESSING || child.status == EventList2::RETRY)
            continue;
        // A DONE folder has no event of its own and serves only as the way to the nodes below it.
        if (child.status == EventList2::DONE) {
            if (FindWaiting(child, out, target) == 0)
                return 0;
            continue;
        }
        // Only WAITING folders get this far. With a count above zero the folder is neither handed
        // out nor searched, so no new work starts below it and the counts can fall to zero. With
        // both at zero, a type conflict blocks just the folder's own event, and its contents may
        // still go.
        if (child.refServerCount == 0 && child.refLocalCount == 0) {
            if (IsFileTypeConflict(child.attr)) {
                if (FindWaiting(child, out, target) == 0)
                    return 0;
                continue;
            }
            HandOutFolder(folder, child, out);
            return 0;
        }
        // A remove that waits behind running work of the other side must
        // rescan what that work leaves behind.
        if (child.attr.type == Event::EV_REMOVE && !IsAllSubProcessingNodeAreDeleteEvent(child)) {
            // The counts tell which side is running below. A server remove with refLocalCount of 1
            // can get the mark, while one with only server work below it does not.
            if (IsServerEvent(child.attr) && child.refLocalCount > 0) {
                LOG_INFO(LogComp(),
                         "Mark node to be SetServerSubDirRescanWithStat(sub-node processing) [%s].",
                         child.attr.path.c_str());
                SetFlag(child.attr, EventList2::F_SERVER_SUBDIR_RESCAN_STAT);
            } else if (IsLocalEvent(child.attr) && child.refServerCount > 0) {
                LOG_INFO(LogComp(), "Mark node to be SetLocalSubDirRescanWithStat(sub-node processing) [%s].",
                         child.attr.path.c_str());
                SetFlag(child.attr, EventList2::F_LOCAL_SUBDIR_RESCAN_STAT);
            }
        }
    }

    // The first target recorded is kept. Sub-folders are searched before this point, so a deeper
    // one wins over this folder's, and a file wins over a folder.
    if (!target.attr) {
        if (lastVirtualFile)
            target = {&lastVirtualFile->attr, false};
        else if (lastVirtualDir)
            target = {&lastVirtualDir->attr, true};
    }
    return -1;
}

// A remove of a folder that still holds other work goes out marked, so that
// its handler rescans what it would otherwise remove.
void EventTree::HandOutFolder(DirNode& folder, DirNode& chosen, Event& out)
{
    // A remove of /a with a create of /a/x pending gets the mark; with only a remove of /a/x
    // below, it goes out plain. The flag has to be set before HandOut, which fills the event from
    // the attribute.
    if (chosen.attr.type == Event::EV_REMOVE && chosen.HasChildren() && !IsAllSubNodeAreDeleteEvent(chosen)) {
        if (IsServerEvent(chosen.attr)) {
            LOG_INFO(LogComp(), "Mark node to be SetServerSubDirRescanWithStat(sub-node not empty) [%s].",
                     chosen.attr.path.c_str());
            SetFlag(chosen.attr, EventList2::F_SERVER_SUBDIR_RESCAN_STAT);
        } else {
            LOG_INFO(LogComp(), "Mark node to be SetLocalSubDirRescanWithStat(sub-node not empty) [%s].",
                     chosen.attr.path.c_str());
            SetFlag(chosen.attr, EventList2::F_LOCAL_SUBDIR_RESCAN_STAT);
        }
    }
    HandOut(folder, chosen, out);
}

// For /a/b/f this moves a to the back of the root's folders, b to the back of a's, and f to the
// back of its list in b. When a later step fails, the moves already made stay.
int EventTree::RotateNodesToLast(const ustring& path, bool isDir)
{
    std::string_view dir;
    std::string_view base;
    if (BaseName(path.view(), dir, base) < 0)
        return -1;
    DirNode* const folder = RotateFolders(dir);
    if (!folder)
        return -1;
    const bool moved = isDir ? MoveChildToBack<DirNode>(*folder, base) != nullptr
                             : MoveChildToBack<FileNode>(*folder, base) != nullptr;
    return moved ? 0 : -1;
}

} // namespace eventpool
