#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "client/filelist/string-buffer.h"
#include "ustring/ustring.h"

// The compact tree of one side of a rescan: names with a modification time,
// a size and an ACL hash per entry. Names and ACL hashes are interned in a
// StringBuffer that the caller owns and that the two lists of one rescan
// share. The reverse walk yields every entry after everything below it,
// siblings in descending byte order, so a folder's contents always come
// before the folder itself. One list belongs to one thread.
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

    // An attribute as a node keeps it, with its ACL hash interned.
    struct StoredAttribute {
        uint32_t mtime = 0;
        uint64_t size = 0;
        String acl_hash;
    };

    struct FileNode {
        String name;
        StoredAttribute attr;
        bool operator<(const FileNode& o) const { return name < o.name; }
    };

    struct DirNode {
        String name;
        DirNode* parent = nullptr;
        std::map<String, DirNode*> dir;
        std::set<FileNode> file;
        StoredAttribute attr;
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
        bool operator==(const reverse_iterator& o) const;
        bool operator!=(const reverse_iterator& o) const { return !(*this == o); }

    private:
        friend class FileList;
        enum State { PRINT_ME = 0, PRINT_FILE = 2 };

        struct stack_entry {
            const DirNode* node;
            std::set<FileNode>::const_iterator file_it;
            std::map<String, DirNode*>::const_iterator dir_it;
        };

        explicit reverse_iterator(const FileList* list) : flist(list) {}
        void get_last_of(const DirNode* folder);
        void settle();
        void load_entry();

        const FileList* flist;
        std::vector<stack_entry> stack;
        State state = PRINT_ME;
        Entry ent;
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

    reverse_iterator rbegin() const;
    reverse_iterator rend() const;

private:
    int AddDirectory(DirNode* parent, std::string_view name, const Attribute& attr);
    int AddFile(DirNode* parent, std::string_view name, const Attribute& attr);
    DirNode* Folder(int dir_id) const;
    // The sub-folder of that name, created with an empty attribute when
    // missing (created counts it); nullptr when the name is a file's.
    DirNode* EnterFolder(DirNode* parent, std::string_view name, int& created);
    int Store(const Attribute& attr, StoredAttribute& out, bool is_dir);
    DirNode* NewFolder(DirNode* parent, const String& name);

    StringBuffer* buf;
    DirNode* root;
    std::vector<std::unique_ptr<DirNode>> node;
};
