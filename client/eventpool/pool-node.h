#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "client/eventpool/event-list2.h"
#include "client/eventpool/pool-attribute.h"
#include "ustring/ustring.h"

namespace eventpool {

using Status = EventList2::Status;

struct DirNode;

// A file's name is the last component of its event's path, which it keeps
// for its whole life: every event merged into the node has that same
// canonical path, and assigning a ustring of the same length keeps its
// buffer, so a view of the name stays valid while the node lives.
struct FileNode {
    DirNode* parent = nullptr;
    Status status = EventList2::WAITING;
    Attribute attr;

    std::string_view Name() const
    {
        const std::string_view path = attr.path.view();
        return path.substr(path.rfind('/') + 1);
    }
    // The name is the end of the path, so it is terminated.
    const char* NameText() const { return Name().data(); }
};

inline std::string_view NodeName(const FileNode& node)
{
    return node.Name();
}

inline std::string_view NodeName(const std::unique_ptr<DirNode>& node);

// A child list in insertion order, which is also the hand-out order, with an
// index from name to entry so that a big folder is not scanned per lookup.
// The index keys view the names of the entries themselves: list entries never
// move in memory and a node's name never changes.
template <typename T>
class NamedList {
public:
    using iterator = typename std::list<T>::iterator;
    using const_iterator = typename std::list<T>::const_iterator;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }

    iterator find(std::string_view name)
    {
        const auto found = m_index.find(name);
        return found == m_index.end() ? m_items.end() : found->second;
    }

    // Builds the entry in place, so that its strings are made once; `init`
    // gives it its name before it is indexed.
    template <typename Init>
    T& append(Init&& init)
    {
        T& added = m_items.emplace_back();
        init(added);
        m_index.emplace(NodeName(added), std::prev(m_items.end()));
        return added;
    }

    iterator erase(iterator it)
    {
        m_index.erase(NodeName(*it));
        return m_items.erase(it);
    }

    void move_to_back(iterator it) { m_items.splice(m_items.end(), m_items, it); }

    void clear()
    {
        m_index.clear();
        m_items.clear();
    }

private:
    std::list<T> m_items;
    std::unordered_map<std::string_view, iterator> m_index;
};

struct DirNode {
    ustring name;
    DirNode* parent = nullptr;
    Status status = EventList2::DONE;
    Attribute attr;
    NamedList<std::unique_ptr<DirNode>> dir;
    NamedList<FileNode> file;
    int32_t refServerCount = 0;
    int32_t refLocalCount = 0;

    bool HasChildren() const { return !dir.empty() || !file.empty(); }
    std::string_view Name() const { return name.view(); }
    const char* NameText() const { return name.c_str(); }
};

inline std::string_view NodeName(const std::unique_ptr<DirNode>& node)
{
    return node->name.view();
}

} // namespace eventpool
