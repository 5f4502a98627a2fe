#include "client/eventpool/event-tree.h"
#include "client/eventpool/pool-log.h"

namespace eventpool {

namespace {

constexpr uint32_t kPairFlags = EventList2::F_RENAME | EventList2::F_VIRTUAL_NODE;

// A node at either path that holds pending work keeps the rename from
// becoming a pair; a folder also does when anything below it is pending.
bool BlocksPair(const FileNode& node)
{
    return IsValid(node.attr);
}

bool BlocksPair(const DirNode& node)
{
    return IsValid(node.attr) || node.HasChildren();
}

// A pair whose target is its own source or a folder above it would put the
// source inside a virtual node, which is never entered, and stall the pool.
// Compared by components, as the tree sees paths.
bool TargetHoldsSource(std::string_view from, std::string_view to)
{
    std::string_view fromPart;
    std::string_view toPart;
    while (NextComponent(to, toPart)) {
        if (!NextComponent(from, fromPart) || fromPart != toPart)
            return false;
    }
    return true;
}

} // namespace

int EventTree::AddFileRename(const Attribute& rename, Attribute* previous)
{
    LOG_DEBUG(LogComp(), "Add file rename event to event tree. (path: %s)", rename.path.c_str());
    return AddRename<FileNode>(rename, previous);
}

int EventTree::AddDirectoryRename(const Attribute& rename, Attribute* previous)
{
    LOG_DEBUG(LogComp(), "Add dir rename event to event tree. (path: %s)", rename.path.c_str());
    return AddRename<DirNode>(rename, previous);
}

template <typename Node>
int EventTree::AddRename(const Attribute& rename, Attribute* previous)
{
    // Both halves are checked before either is added, so that a refused
    // push leaves nothing behind.
    std::string_view dir;
    std::string_view base;
    if (BaseName(rename.path.view(), dir, base) < 0 || BaseName(rename.opt().view(), dir, base) < 0)
        return -1;

    if (const Node* const source = FindByPath<Node>(rename.path); source && BlocksPair(*source)) {
        LOG_DEBUG(LogComp(), "Fallback rename event due to source node exists. (path: %s)",
                  rename.path.c_str());
        return SplitRename<Node>(rename, &source->attr, previous);
    }
    if (const Node* const target = FindByPath<Node>(rename.opt()); target && BlocksPair(*target)) {
        LOG_DEBUG(LogComp(), "Fallback rename event due to destination node exists. (path: %s)",
                  rename.opt().c_str());
        return SplitRename<Node>(rename, &target->attr, previous);
    }
    if (TargetHoldsSource(rename.path.view(), rename.opt().view())) {
        LOG_DEBUG(LogComp(), "Fallback rename event due to destination holds source. (path: %s)",
                  rename.opt().c_str());
        return SplitRename<Node>(rename, nullptr, previous);
    }
    if (previous)
        ClearAttribute(*previous);

    Attribute source = rename;
    SetFlag(source, EventList2::F_RENAME);
    Attribute target = rename;
    target.type = Event::EV_CREATE;
    target.path = rename.opt();
    target.set_opt(rename.path);
    SetFlag(target, kPairFlags);
    const int ret = AddOf<Node>(std::move(source), nullptr);
    return ret < 0 ? ret : AddOf<Node>(std::move(target), nullptr);
}

template <typename Node>
int EventTree::SplitRename(const Attribute& rename, const Attribute* cause, Attribute* previous)
{
    // The split merges into the node that caused it, so its attribute is
    // copied out first.
    if (previous && cause)
        *previous = *cause;
    Attribute remove = rename;
    remove.type = Event::EV_REMOVE;
    remove.clear_opt();
    UnSetFlag(remove, kPairFlags);
    Attribute create = rename;
    create.type = Event::EV_CREATE;
    create.path = rename.opt();
    create.clear_opt();
    UnSetFlag(create, kPairFlags);
    const int ret = AddOf<Node>(std::move(remove), nullptr);
    return ret < 0 ? ret : AddOf<Node>(std::move(create), nullptr);
}

int EventTree::FallbackFileRenameEvent(const Attribute& half)
{
    LOG_INFO(LogComp(), "Fallback file rename event.");
    return Fallback<FileNode>(half);
}

int EventTree::FallbackDirRenameEvent(const Attribute& half)
{
    LOG_INFO(LogComp(), "Fallback dir rename event.");
    return Fallback<DirNode>(half);
}

// Undoes a pair into a plain remove of the old path and a plain create of the
// new one; each half stays one pending event, so no counter moves.
template <typename Node>
int EventTree::Fallback(const Attribute& half)
{
    constexpr bool kDir = std::is_same_v<Node, DirNode>;
    // Only the folder form forgets the other path.
    const auto unpair = [](Node& node) {
        UnSetFlag(node.attr, kPairFlags);
        if (kDir)
            node.attr.clear_opt();
    };
    const auto logVirtual = [](const ustring& path) {
        if (kDir)
            LOG_INFO(LogComp(), "Fallback dir rename virtual node on path '%s'.", path.c_str());
        else
            LOG_INFO(LogComp(), "Fallback file rename virtual node on path '%s'.", path.c_str());
    };
    const auto logSource = [](const ustring& path) {
        if (kDir)
            LOG_INFO(LogComp(), "Fallback dir rename node on path '%s'.", path.c_str());
        else
            LOG_INFO(LogComp(), "Fallback file rename node on path '%s'.", path.c_str());
    };

    if (half.type == Event::EV_RENAME) {
        if (Node* const target = FindRenameTarget<Node>(half)) {
            logVirtual(half.opt());
            if (target->status == EventList2::PROCESSING)
                DecreaseRefCount(target->parent, IsServerEvent(target->attr));
            target->status = EventList2::WAITING;
            unpair(*target);
        }
        Node* const source = FindByPath<Node>(half.path);
        if (!source)
            return 0;
        logSource(half.path);
        source->attr.type = Event::EV_REMOVE;
        unpair(*source);
        return 0;
    }

    if (Node* const source = FindRenameSource<Node>(half)) {
        source->attr.type = Event::EV_REMOVE;
        if (source->status == EventList2::PROCESSING)
            DecreaseRefCount(source->parent, IsServerEvent(source->attr));
        const bool running = source->status == EventList2::PROCESSING || source->status == EventList2::RETRY;
        source->status = running ? EventList2::RETRY : EventList2::WAITING;
        logSource(half.opt());
        unpair(*source);
    }
    Node* const target = FindByPath<Node>(half.path);
    if (!target)
        return 0;
    logVirtual(half.path);
    target->attr.type = Event::EV_CREATE;
    target->status = EventList2::WAITING;
    unpair(*target);
    return 0;
}

} // namespace eventpool
