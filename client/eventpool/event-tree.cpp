/*
 * Holds the tree's structure: it creates and finds folders along a path, keeps the running counts,
 * tears nodes down, and gives logs and lookups a view of the state. Paths are consumed one
 * component at a time from the root, which exists for the whole life of the tree. Folders made
 * only to reach a deeper node are DONE, and RemoveDoneEventDir clears them once they are empty.
 * The counts are changed along the whole parent chain, so a folder's count covers everything below
 * it.
 */
#include "client/eventpool/event-tree.h"

#include <string>

#include "client/eventpool/pool-log.h"

namespace eventpool {

namespace {

// Without the server flag the text says "local", so a node with no event and a mode of 0 also
// reads "local". A server event in conflict gives "server,conflict".
std::string GetModeString(uint32_t mode)
{
    std::string text = (mode & EventList2::F_SERVER) ? "server" : "local";
    static const struct {
        uint32_t flag;
        const char* text;
    } kShown[] = {
        {EventList2::F_LOCAL_SUBDIR_RESCAN, ",local-dir-rescan"},
        {EventList2::F_SERVER_SUBDIR_RESCAN, ",server-dir-rescan"},
        {EventList2::F_LOCAL_SUBDIR_RESCAN_STAT, ",local-dir-rescan-stat"},
        {EventList2::F_SERVER_SUBDIR_RESCAN_STAT, ",server-dir-rescan-stat"},
        {EventList2::F_CONFLICT, ",conflict"},
        {EventList2::F_FILE_TYPE_CONFLICT, ", file-type-conflict"},
        {EventList2::F_VIRTUAL_NODE, ", virtual"},
        {EventList2::F_RENAME, ", rename"},
    };
    for (const auto& shown : kShown) {
        if (mode & shown.flag)
            text += shown.text;
    }
    return text;
}

// The status is used directly as the index, so the names must stay in the order of the status
// values, and a new status needs its name here.
const char* GetStatusString(Status status)
{
    static const char* const kNames[] = {"WAITING", "PROCESSING", "DONE", "RETRY"};
    return kNames[status];
}

std::string GetIndentString(size_t n)
{
    return std::string(n, ' ');
}

template <typename Node>
void FillNodeInfo(const Node& node, EventList2::NodeInfo& out)
{
    out.name = ustring(node.Name());
    out.status = node.status;
    ConvertAttrToEvent(node.attr, out.event);
    // Set after the conversion, so that the caller sees the node's mode exactly as the tree holds
    // it.
    out.event.m_mode = node.attr.mode;
}

} // namespace

EventTree::EventTree(EventCounters& counters) : m_counters(counters), m_root(NewRoot()) {}

EventTree::~EventTree()
{
    RemoveDirNode(*m_root);
}

// DONE means that the root has no event until AddRoot gives it one. It is the one node without a
// parent, which is where the walks up the tree stop.
std::unique_ptr<DirNode> EventTree::NewRoot()
{
    auto root = std::make_unique<DirNode>();
    root->name = "/";
    root->status = EventList2::DONE;
    return root;
}

// Every node pointer taken before this call is invalid afterwards. The totals in m_counters are
// not changed here.
void EventTree::Reset()
{
    RemoveDirNode(*m_root);
    m_root = NewRoot();
}

// Counts the given folder and each one above it. When /a/b/f starts, the call gets b, and b, a and
// the root each go up by one.
void EventTree::IncreaseRefCount(DirNode* node, bool isServer)
{
    for (; node; node = node->parent)
        ++(isServer ? node->refServerCount : node->refLocalCount);
}

// Must mirror an earlier increase with the same folder and side. Callers therefore pass the side
// of the event that was running, not of the one merged over it. Nothing stops at zero, and
// FindWaiting tests for exactly zero, so an unmatched call would hold a folder back.
void EventTree::DecreaseRefCount(DirNode* node, bool isServer)
{
    for (; node; node = node->parent)
        --(isServer ? node->refServerCount : node->refLocalCount);
}

// Empties the folder but leaves the node itself, which the caller erases from its parent's list.
// The recursion has to come before the clear, which destroys the children.
void EventTree::RemoveDirNode(DirNode& node)
{
    for (auto& child : node.dir)
        RemoveDirNode(*child);
    node.dir.clear();
    node.file.clear();
    LOG_DEBUG(LogComp(), "[Remove Dir] = [%s]", node.NameText());
}

// Climbs from the folder and erases each one that is empty and DONE. If a holds only b and neither
// has an event, a call for b removes both. It stops at a folder with children or an event of its
// own, and the root is kept because it has no parent.
void EventTree::RemoveDoneEventDir(DirNode* folder)
{
    while (folder && folder->parent && !folder->HasChildren() && folder->status == EventList2::DONE) {
        // Read before the erase, which destroys the folder.
        DirNode* const parent = folder->parent;
        parent->dir.erase(parent->dir.find(folder->Name()));
        folder = parent;
    }
}

// Gives null at the first missing component and creates nothing; a path without components gives
// the root.
DirNode* EventTree::WalkFolders(std::string_view folderPath) const
{
    DirNode* folder = m_root.get();
    std::string_view component;
    while (folder && NextComponent(folderPath, component))
        folder = FindChild<DirNode>(*folder, component);
    return folder;
}

// Never returns null: missing folders are created on the way down. With only /a present, /a/b adds
// b. The new ones are DONE, so FindWaiting passes through them to what lies below, and their
// attribute holds no path.
DirNode* EventTree::GetAndEnsureParent(std::string_view folderPath)
{
    DirNode* folder = m_root.get();
    std::string_view component;
    while (NextComponent(folderPath, component)) {
        DirNode* child = FindChild<DirNode>(*folder, component);
        if (!child) {
            DirNode* const above = folder;
            child = folder->dir
                        .append([&](std::unique_ptr<DirNode>& entry) {
                            entry = std::make_unique<DirNode>();
                            entry->name.assign(component.data(), component.size());
                            entry->parent = above;
                            entry->status = EventList2::DONE;
                        })
                        .get();
        }
        folder = child;
    }
    return folder;
}

// Walks like WalkFolders, but moves each folder it passes behind its siblings. If a component is
// missing the result is null, and the folders above it have already moved.
DirNode* EventTree::RotateFolders(std::string_view folderPath)
{
    DirNode* folder = m_root.get();
    std::string_view component;
    while (folder && NextComponent(folderPath, component))
        folder = MoveChildToBack<DirNode>(*folder, component);
    return folder;
}

// The level is tested first so that the tree is not walked, nor its texts built, when nothing
// would be logged.
void EventTree::Print() const
{
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        PrintNode(*m_root, 0);
}

// The pair after "ref" is local first, then server. Files come before sub-folders, the order in
// which FindWaiting visits them.
void EventTree::PrintNode(const DirNode& node, size_t indent) const
{
    LOG_DEBUG(LogComp(), "%s* %s , ref = (%d, %d), mode = %s, status = %s, path = %s",
              GetIndentString(indent).c_str(), node.NameText(), node.refLocalCount, node.refServerCount,
              GetModeString(node.attr.mode).c_str(), GetStatusString(node.status), node.attr.path.c_str());
    for (const FileNode& file : node.file)
        LOG_DEBUG(LogComp(), "%s+ %s, mode = %s, status = %s, path = %s", GetIndentString(indent + 2).c_str(),
                  file.NameText(), GetModeString(file.attr.mode).c_str(), GetStatusString(file.status),
                  file.attr.path.c_str());
    for (const auto& child : node.dir)
        PrintNode(*child, indent + 2);
}

void EventTree::Traverse() const
{
    if (Logger::IsEnabled(Logger::L_INFO, LogComp()))
        TraverseNode(*m_root);
}

// Writes one flat line for each node, with status and type as numbers, and the server count before
// the local one.
void EventTree::TraverseNode(const DirNode& node) const
{
    const Attribute& a = node.attr;
    LOG_INFO(LogComp(),
             "[Dir] server=[%d],Conflict=[%d],FileTypeConflict=[%d],SubDirRescan=[%d],name=[%s],status =[%d],"
             "type[%d],refSerCount=[%d],refLocCount=[%d],path=[%s]",
             IsServerEvent(a), IsConflict(a), IsFileTypeConflict(a), IsSubDirRescan(a), node.NameText(),
             node.status, a.type, node.refServerCount, node.refLocalCount, a.path.c_str());
    for (const FileNode& file : node.file) {
        const Attribute& f = file.attr;
        LOG_INFO(
            LogComp(),
            "[File] server=[%d],Conflict=[%d],FileTypeConflict=[%d],SubDirRescan=[%d],name=[%s],status=[%d],"
            "type=[%d],path=[%s]",
            IsServerEvent(f), IsConflict(f), IsFileTypeConflict(f), IsSubDirRescan(f), file.NameText(),
            file.status, f.type, f.path.c_str());
    }
    for (const auto& child : node.dir)
        TraverseNode(*child);
}

// The root is answered first, whatever isDir says. A file and a folder may share a name, so isDir
// picks which one is meant. On -1 out is left untouched.
int EventTree::Inspect(const ustring& path, bool isDir, EventList2::NodeInfo& out) const
{
    if (path == "/") {
        FillNodeInfo(*m_root, out);
        out.refServerCount = m_root->refServerCount;
        out.refLocalCount = m_root->refLocalCount;
        return 0;
    }
    if (isDir) {
        const DirNode* const node = FindByPath<DirNode>(path);
        if (!node)
            return -1;
        FillNodeInfo(*node, out);
        out.refServerCount = node->refServerCount;
        out.refLocalCount = node->refLocalCount;
        return 0;
    }
    const FileNode* const node = FindByPath<FileNode>(path);
    if (!node)
        return -1;
    FillNodeInfo(*node, out);
    // Only folders carry counts; the zeros keep a reused out from showing those of an earlier
    // folder.
    out.refServerCount = 0;
    out.refLocalCount = 0;
    return 0;
}

// The names come in list order, which rotation changes. The list is cleared only once the folder
// is found, so on -1 it keeps its old content.
int EventTree::ChildNames(const ustring& folderPath, bool dirs, std::vector<ustring>& names) const
{
    const DirNode* const folder = folderPath == "/" ? m_root.get() : FindByPath<DirNode>(folderPath);
    if (!folder)
        return -1;
    names.clear();
    if (dirs) {
        for (const auto& child : folder->dir)
            names.push_back(child->name);
    } else {
        for (const FileNode& file : folder->file)
            names.push_back(ustring(file.Name()));
    }
    return 0;
}

namespace {

// A local change that takes its path off the disk: a removal, or a rename
// from it (the other half of a rename pair is a creation).
bool TakesAway(const Attribute& attr)
{
    // The validity test keeps out folders that are only a way to deeper nodes and have no event.
    return IsValid(attr) && IsLocalEvent(attr) &&
           (attr.type == Event::EV_REMOVE || attr.type == Event::EV_RENAME);
}

} // namespace

// True when a pending local event takes away the path itself or a folder above it: with a local
// remove on /a, /a/b/f is answered at the first step. The status is not looked at, so a running
// removal counts like a waiting one.
bool EventTree::HasLocalRemoval(const ustring& path) const
{
    std::string_view rest = path.view();
    std::string_view name;
    DirNode* folder = m_root.get();
    while (NextComponent(rest, name)) {
        // A copy is advanced to see whether this name is the last, leaving rest in place for the
        // loop. Only the last name can be a file, and it must be tried before the folder lookup,
        // which returns false when no such folder exists.
        std::string_view after = rest;
        std::string_view next;
        if (!NextComponent(after, next)) {
            const FileNode* const file = FindChild<FileNode>(*folder, name);
            if (file && TakesAway(file->attr))
                return true;
        }
        folder = FindChild<DirNode>(*folder, name);
        if (!folder)
            return false;
        if (TakesAway(folder->attr))
            return true;
    }
    return false;
}

} // namespace eventpool
