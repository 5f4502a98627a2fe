#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/eventpool/event-counters.h"
#include "client/eventpool/event-list2.h"
#include "client/eventpool/path-split.h"
#include "client/eventpool/pool-attribute.h"
#include "client/eventpool/pool-node.h"
#include "ustring/ustring.h"

namespace eventpool {

template <typename Node>
using OtherKind = std::conditional_t<std::is_same_v<Node, FileNode>, DirNode, FileNode>;

template <typename Node>
auto& ChildList(DirNode& folder)
{
    if constexpr (std::is_same_v<Node, FileNode>)
        return folder.file;
    else
        return folder.dir;
}

inline FileNode* NodeOf(NamedList<FileNode>::iterator it)
{
    return &*it;
}

inline DirNode* NodeOf(NamedList<std::unique_ptr<DirNode>>::iterator it)
{
    return it->get();
}

template <typename Node>
Node* FindChild(DirNode& folder, std::string_view name)
{
    auto& list = ChildList<Node>(folder);
    const auto it = list.find(name);
    return it == list.end() ? nullptr : NodeOf(it);
}

template <typename Node>
Node* MoveChildToBack(DirNode& folder, std::string_view name)
{
    auto& list = ChildList<Node>(folder);
    const auto it = list.find(name);
    if (it == list.end())
        return nullptr;
    Node* const node = NodeOf(it);
    list.move_to_back(it);
    return node;
}

// Lets the node of the other kind with this name go: the node it waited
// behind has finished or left.
template <typename Node>
void FindAndUnSetFileTypeConflict(DirNode& folder, std::string_view name)
{
    if (Node* const node = FindChild<Node>(folder, name))
        UnSetFlag(node->attr, EventList2::F_FILE_TYPE_CONFLICT);
}

// The node tree of one pool with its operations. The owner holds the tree
// mutex around every call; counters are changed through EventCounters.
class EventTree {
public:
    explicit EventTree(EventCounters& counters);
    ~EventTree();
    EventTree(const EventTree&) = delete;
    EventTree& operator=(const EventTree&) = delete;

    void SetWatchPath(const ustring& path) { m_watchPath = path; }
    void SetStatusSink(std::shared_ptr<EventPoolStatusSink> sink) { m_sink = std::move(sink); }

    // Adding and merging: the node takes over the contents of `in`;
    // `previous`, when given, receives what the path held before.
    int AddRoot(Attribute&& in, Attribute* previous);
    int AddFile(Attribute&& in, Attribute* previous);
    int AddDirectory(Attribute&& in, Attribute* previous);
    int AddFileRename(const Attribute& rename, Attribute* previous);
    int AddDirectoryRename(const Attribute& rename, Attribute* previous);
    int FallbackFileRenameEvent(const Attribute& half);
    int FallbackDirRenameEvent(const Attribute& half);

    // Handing out; the chosen node's event is converted straight into `out`.
    Status RootStatus() const { return m_root->status; }
    int PopRoot(Event& out);
    int PopRootByPath(Event& out);
    int PopByPath(const ustring& path, bool isDir, Event& out);
    // The first node in hand-out order that may run now: a sub-tree with
    // nothing ready lets the folders after it go.
    int GetFirstWaiting(Event& out);

    // Finishing and retrying.
    int UpdateRoot(const Attribute& attr);
    int UpdateFileDoneEvent(const Attribute& attr);
    int UpdateDirDoneEvent(const Attribute& attr);
    int UpdateFileRenameDoneEvent(const Attribute& attr);
    int UpdateDirRenameDoneEvent(const Attribute& attr);
    int RedoRoot();
    int SetWaitingStatus(const Attribute& attr);
    int SetRenameWaitingStatus(const Attribute& attr);
    // The local events that survive (the root's own) count as the new total.
    void RemoveLocalEvents();

    // Frees everything and starts again with an empty root.
    void Reset();

    void Print() const;
    void Traverse() const;
    int Inspect(const ustring& path, bool isDir, EventList2::NodeInfo& out) const;
    int ChildNames(const ustring& folderPath, bool dirs, std::vector<ustring>& names) const;
    bool HasLocalRemoval(const ustring& path) const;
    // Whether a change of `path` brought by `in` is held elsewhere: a server
    // change below a waiting local folder rename's source follows the rename
    // to its target. true with that path in `moved`.
    bool FollowedPath(const Attribute& in, const ustring& path, ustring& moved) const;

private:
    static std::unique_ptr<DirNode> NewRoot();
    static void IncreaseRefCount(DirNode* node, bool isServer);
    static void DecreaseRefCount(DirNode* node, bool isServer);
    // Frees a folder with its whole subtree; the caller unlinks it.
    static void RemoveDirNode(DirNode& node);
    // Frees `folder` when it holds nothing and has no event, and every
    // ancestor below the root that is then left the same way.
    static void RemoveDoneEventDir(DirNode* folder);

    DirNode* WalkFolders(std::string_view folderPath) const;
    DirNode* GetAndEnsureParent(std::string_view folderPath);
    template <typename Node>
    Node* FindByPath(const ustring& path) const;
    template <typename Node>
    Node* FindRenameTarget(const Attribute& source) const;
    template <typename Node>
    Node* FindRenameSource(const Attribute& target) const;

    template <typename Node>
    int AddOf(Attribute&& in, Attribute* previous)
    {
        if constexpr (std::is_same_v<Node, FileNode>)
            return AddFile(std::move(in), previous);
        else
            return AddDirectory(std::move(in), previous);
    }
    template <typename Node>
    void UndoRenamePair(const Attribute& half)
    {
        if constexpr (std::is_same_v<Node, FileNode>)
            FallbackFileRenameEvent(half);
        else
            FallbackDirRenameEvent(half);
    }
    template <typename Node>
    int AddNode(Attribute&& in, Attribute* previous);
    template <typename Node>
    void AddToNode(DirNode& parent, std::string_view name, Attribute&& in, Attribute* previous);
    template <typename Node>
    int AddRename(const Attribute& rename, Attribute* previous);
    template <typename Node>
    int SplitRename(const Attribute& rename, const Attribute* cause, Attribute* previous);
    template <typename Node>
    int Fallback(const Attribute& half);
    void RemoveSubNode(DirNode& folder, bool isServer, int& kept, uint64_t syncID);
    void RemoveSubFileNode(DirNode& folder, bool isServer, int& kept, uint64_t syncID);
    template <typename Node>
    void DropPendingEvent(DirNode& folder, Node& node, bool isServer);
    void ReportDropped(const ustring& path);
    // Moves the event's path where FollowedPath holds it.
    void FollowWaitingRename(Attribute& in) const;
    // The node's path from the root, for a folder that holds no event.
    static ustring TreePath(const DirNode& node);

    // The first rename target met alone in a search that found nothing.
    struct RenameTargetSeen {
        const Attribute* attr = nullptr;
        bool isDir = false;
    };
    int FindWaiting(DirNode& folder, Event& out, RenameTargetSeen& target);
    void HandOutFolder(DirNode& folder, DirNode& chosen, Event& out);
    template <typename Node>
    void HandOut(DirNode& folder, Node& node, Event& out);
    int RotateNodesToLast(const ustring& path, bool isDir);
    // Walks the folders of a path from the root, moving each to the end of
    // its parent's list; null at the first missing one.
    DirNode* RotateFolders(std::string_view folderPath);

    template <typename Node>
    Node* FindFinishable(const Attribute& attr, DirNode*& folder) const;
    template <typename Node>
    int Finish(const Attribute& attr);
    template <typename Node>
    int FinishRename(const Attribute& attr);
    template <typename Node>
    int PutBack(DirNode& folder, std::string_view name);
    template <typename Node>
    int RedoRename(const Attribute& attr);

    void RemoveLocalEventNode(DirNode& folder, int& kept);
    void RemoveSubFileLocalEventNode(DirNode& folder, int& kept);

    void PrintNode(const DirNode& node, size_t indent) const;
    void TraverseNode(const DirNode& node) const;

    EventCounters& m_counters;
    std::unique_ptr<DirNode> m_root;
    ustring m_watchPath;
    std::shared_ptr<EventPoolStatusSink> m_sink;
};

template <typename Node>
Node* EventTree::FindByPath(const ustring& path) const
{
    std::string_view dir;
    std::string_view base;
    if (BaseName(path.view(), dir, base) < 0)
        return nullptr;
    DirNode* const folder = WalkFolders(dir);
    return folder ? FindChild<Node>(*folder, base) : nullptr;
}

// The halves of a rename pair find each other by lookup, never by pointer.
template <typename Node>
Node* EventTree::FindRenameTarget(const Attribute& source) const
{
    Node* const target = FindByPath<Node>(source.opt());
    if (target && target->attr.type == Event::EV_CREATE && target->attr.opt() == source.path &&
        IsRename(target->attr))
        return target;
    return nullptr;
}

template <typename Node>
Node* EventTree::FindRenameSource(const Attribute& target) const
{
    Node* const source = FindByPath<Node>(target.opt());
    if (source && source->attr.type == Event::EV_RENAME && source->attr.opt() == target.path &&
        IsRename(source->attr))
        return source;
    return nullptr;
}

} // namespace eventpool
