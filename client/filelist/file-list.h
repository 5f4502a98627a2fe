#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/filelist/string-buffer.h"
#include "ustring/ustring.h"

// The compact tree of one side of a rescan: names with a modification time,
// a size and an ACL hash per entry. The entries lie in a deque of small
// records that name their parent; their names are copied into a
// StringBuffer that the caller owns and that the two lists of one rescan
// share, and ACL hashes, of which a tree holds a handful, are interned
// there. The reverse walk yields the entries in descending byte order of
// their paths (the order of the event database's path index), so a
// folder's contents always come before the folder itself. One list belongs
// to one thread.
class FileList {
public:
    typedef StringBuffer::String String;

    struct Attribute {
        uint32_t mtime = 0;
        uint64_t size = 0;
        ustring acl_hash;

        void clear();
        bool operator==(const Attribute& o) const;
        bool operator!=(const Attribute& o) const { return !(*this == o); }
        // "(" mtime ", " size ", " acl hash ")"
        ustring toString() const;
    };

    struct Entry {
        int flag = 0; // 1 folder, 0 file
        ustring path; // "/" and the names from the root down; empty for the root
        Attribute attr;

        bool is_dir() const { return flag == 1; }
        bool is_file() const { return flag == 0; }
    };

    class reverse_iterator {
    public:
        const Entry& operator*() const { return ent; }
        const Entry* operator->() const { return &ent; }
        reverse_iterator& operator++();
        bool operator==(const reverse_iterator& o) const { return flist == o.flist && pos == o.pos; }
        bool operator!=(const reverse_iterator& o) const { return !(*this == o); }

    private:
        friend class FileList;

        reverse_iterator(const FileList* list, size_t pos);
        void load_entry();

        const FileList* flist;
        // One past the entry shown, in the list's walk order; 0 at the end.
        size_t pos;
        Entry ent;
        std::vector<uint32_t> chain;
    };

    // Interns "/" in sb, which must outlive the list.
    explicit FileList(StringBuffer& sb);
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Under the folder of id dir_id (the root is 0): the new folder's id, or
    // -1 for a bad id, an empty name, a name already taken, or a full buffer.
    int AddDirectory(int dir_id, const char* name, const Attribute& attr);
    int AddDirectory(int dir_id, const char* name, uint32_t mtime, const ustring& acl_hash);
    // 0, or -1 as AddDirectory; a file added twice keeps its first attribute.
    int AddFile(int dir_id, const char* name, const Attribute& attr);
    int AddFile(int dir_id, const char* name, uint32_t mtime, uint64_t size, const ustring& acl_hash);

    // By path from the root, creating missing folders with empty attributes.
    // The folder reached takes attr; returns how many folders were created
    // ("" and "/" give the root attr and 0), or -1 when a name on the way is
    // a file.
    int AddDirectory(const char* pathname, const Attribute& attr);
    int AddDirectory(const char* pathname, uint32_t mtime, const ustring& acl_hash);
    // 0, or -1 for a path ending in "/", a name on the way that is a file, or
    // a file already there.
    int AddFile(const char* pathname, const Attribute& attr);
    int AddFile(const char* pathname, uint32_t mtime, uint64_t size, const ustring& acl_hash);

    // The walk sorts the entries once, at the first rbegin after a change.
    // Finish does it at once and lets the lookup table go (4 to 8 bytes an
    // entry), so that a list that takes no more entries holds less while
    // the next one is built.
    void Finish() const;
    reverse_iterator rbegin() const;
    reverse_iterator rend() const;

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    static constexpr uint16_t kDirBit = 0x8000u;

    // 24 bytes an entry.
    struct Node {
        uint64_t size;
        uint32_t parent;
        uint32_t mtime;
        uint32_t name;     // the buffer's handle of the name
        uint16_t name_len; // kDirBit marks a folder
        uint16_t acl;      // index into acls

        bool IsDir() const { return (name_len & kDirBit) != 0; }
    };

    // The longest name an entry takes; a file system's are far shorter.
    static constexpr size_t kMaxName = kDirBit - 1;

    std::string_view Name(const Node& node) const
    {
        return std::string_view(buf->text(node.name), node.name_len & ~kDirBit);
    }

    int AddDirectory(uint32_t parent, std::string_view name, const Attribute& attr);
    int AddFile(uint32_t parent, std::string_view name, const Attribute& attr);
    bool IsFolder(int dir_id) const;
    // The sub-folder of that name, created with an empty attribute when
    // missing (created counts it); kNone when the name is a file's.
    uint32_t EnterFolder(uint32_t parent, std::string_view name, int& created);
    // The path's last folder (by EnterFolder from the root), or kNone.
    // The folder last reached is kept: a walk or a listing adds a folder's
    // entries one after another, so most paths need no lookup of their
    // parent.
    uint32_t EnterPath(std::string_view path, int& created);
    int Store(const Attribute& attr, Node& node, bool is_dir);
    // The entry of that name under parent, or kNone.
    uint32_t Find(uint32_t parent, std::string_view name);
    int Append(uint32_t parent, std::string_view name, const Node& values);
    void Rehash(size_t slot_count);
    void Sort() const;

    StringBuffer* buf;
    // A deque grows by blocks: no copy of every entry, and no spare half,
    // as a vector's doubling would hold at the peak of a large tree.
    std::deque<Node> nodes;
    // The distinct ACL hashes, interned; a lookup by their stored copy.
    std::vector<String> acls;
    std::unordered_map<const char*, uint16_t> acl_index;
    // Open addressing by (parent, name), indexes into nodes; dropped once the
    // walk order is made and rebuilt by the next change.
    mutable std::vector<uint32_t> slots;
    // Ascending byte order of the paths; the reverse walk reads it from its
    // end. Empty while a change is pending.
    mutable std::vector<uint32_t> order;
    std::string last_path;
    uint32_t last_folder = kNone;
};
