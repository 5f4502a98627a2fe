#include "client/filelist/file-list.h"

#include <sstream>
#include <string>

#include "lib/log/logger.h"

namespace {

const ustring kComp("flist_debug");

// Cuts a path into its names, skipping any run of "/".
class NameTokenizer {
public:
    explicit NameTokenizer(std::string_view path) : rest(path) {}
    bool next(std::string_view& name)
    {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos)
            return false;
        rest.remove_prefix(start);
        const size_t end = rest.find('/');
        name = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        return true;
    }

private:
    std::string_view rest;
};

std::string Text(std::string_view v)
{
    return std::string(v);
}

} // namespace

void FileList::Attribute::clear()
{
    mtime = 0;
    size = 0;
    acl_hash.clear();
}

bool FileList::Attribute::operator==(const Attribute& o) const
{
    return mtime == o.mtime && size == o.size && acl_hash == o.acl_hash;
}

ustring FileList::Attribute::toString() const
{
    std::ostringstream out;
    out << "(" << mtime << ", " << size << ", " << acl_hash << ")";
    return ustring(out.str());
}

FileList::FileList(StringBuffer& sb) : buf(&sb), root(nullptr)
{
    String slash;
    buf->insert("/", slash);
    node.push_back(std::make_unique<DirNode>());
    root = node.back().get();
    root->name = slash;
}

FileList::DirNode* FileList::Folder(int dir_id) const
{
    if (dir_id < 0 || static_cast<size_t>(dir_id) >= node.size())
        return nullptr;
    return node[dir_id].get();
}

int FileList::Store(const Attribute& attr, StoredAttribute& out, bool is_dir)
{
    if (buf->insert(attr.acl_hash.view(), out.acl_hash) < 0)
        return -1;
    out.mtime = attr.mtime;
    out.size = is_dir ? 0 : attr.size;
    return 0;
}

FileList::DirNode* FileList::NewFolder(DirNode* parent, const String& name)
{
    node.push_back(std::make_unique<DirNode>());
    DirNode* folder = node.back().get();
    folder->name = name;
    folder->parent = parent;
    parent->dir.emplace(name, folder);
    return folder;
}

int FileList::AddDirectory(DirNode* parent, std::string_view name, const Attribute& attr)
{
    String interned;
    StoredAttribute stored;
    if (parent == nullptr || name.empty() || buf->insert(name, interned) < 0 || Store(attr, stored, true) < 0)
        return -1;
    if (parent->file.count(FileNode{interned, {}}) != 0 || parent->dir.count(interned) != 0)
        return -1;
    NewFolder(parent, interned)->attr = stored;
    return static_cast<int>(node.size() - 1);
}

int FileList::AddFile(DirNode* parent, std::string_view name, const Attribute& attr)
{
    String interned;
    StoredAttribute stored;
    if (parent == nullptr || name.empty() || buf->insert(name, interned) < 0 ||
        Store(attr, stored, false) < 0)
        return -1;
    if (parent->dir.count(interned) != 0)
        return -1;
    return parent->file.insert(FileNode{interned, stored}).second ? 0 : -1;
}

int FileList::AddDirectory(int dir_id, const char* name, const Attribute& attr)
{
    return AddDirectory(Folder(dir_id), std::string_view(name != nullptr ? name : ""), attr);
}

int FileList::AddDirectory(int dir_id, const char* name, uint32_t mtime, const ustring& acl_hash)
{
    return AddDirectory(dir_id, name, Attribute{mtime, 0, acl_hash});
}

int FileList::AddFile(int dir_id, const char* name, const Attribute& attr)
{
    return AddFile(Folder(dir_id), std::string_view(name != nullptr ? name : ""), attr);
}

int FileList::AddFile(int dir_id, const char* name, uint32_t mtime, uint64_t size, const ustring& acl_hash)
{
    return AddFile(dir_id, name, Attribute{mtime, size, acl_hash});
}

FileList::DirNode* FileList::EnterFolder(DirNode* parent, std::string_view name, int& created)
{
    String interned;
    if (buf->insert(name, interned) < 0 || parent->file.count(FileNode{interned, {}}) != 0)
        return nullptr;
    const auto found = parent->dir.find(interned);
    if (found != parent->dir.end())
        return found->second;
    ++created;
    return NewFolder(parent, interned);
}

int FileList::AddDirectory(const char* pathname, const Attribute& attr)
{
    DirNode* folder = root;
    int created = 0;
    NameTokenizer names(pathname != nullptr ? pathname : "");
    std::string_view name;
    while (names.next(name)) {
        LOG_DEBUG(kComp, "adding directory '%s'", Text(name).c_str());
        folder = EnterFolder(folder, name, created);
        if (folder == nullptr)
            return -1;
    }
    return Store(attr, folder->attr, true) < 0 ? -1 : created;
}

int FileList::AddDirectory(const char* pathname, uint32_t mtime, const ustring& acl_hash)
{
    return AddDirectory(pathname, Attribute{mtime, 0, acl_hash});
}

int FileList::AddFile(const char* pathname, const Attribute& attr)
{
    const std::string_view path(pathname != nullptr ? pathname : "");
    if (path.empty() || path.back() == '/')
        return -1;
    const size_t slash = path.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    DirNode* folder = root;
    int created = 0;
    NameTokenizer names(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    std::string_view name;
    while (names.next(name)) {
        LOG_DEBUG(kComp, "searching parent '%s'", Text(name).c_str());
        folder = EnterFolder(folder, name, created);
        if (folder == nullptr)
            return -1;
    }
    LOG_DEBUG(kComp, "adding file '%s'", Text(file_name).c_str());
    return AddFile(folder, file_name, attr);
}

int FileList::AddFile(const char* pathname, uint32_t mtime, uint64_t size, const ustring& acl_hash)
{
    return AddFile(pathname, Attribute{mtime, size, acl_hash});
}

FileList::reverse_iterator FileList::rbegin() const
{
    reverse_iterator it(this);
    it.get_last_of(root);
    return it;
}

FileList::reverse_iterator FileList::rend() const
{
    return reverse_iterator(this);
}

void FileList::reverse_iterator::get_last_of(const DirNode* folder)
{
    stack.push_back(stack_entry{folder, folder->file.end(), folder->dir.end()});
    settle();
}

// Decides the next entry in the folder on top of the stack, descending into
// the last unfinished sub-folder while its name is not below the last
// unfinished file's.
void FileList::reverse_iterator::settle()
{
    for (;;) {
        stack_entry& top = stack.back();
        const bool files_left = top.file_it != top.node->file.begin();
        const bool dirs_left = top.dir_it != top.node->dir.begin();
        if (!dirs_left) {
            state = files_left ? PRINT_FILE : PRINT_ME;
            break;
        }
        const auto last_dir = std::prev(top.dir_it);
        if (files_left && last_dir->first < std::prev(top.file_it)->name) {
            state = PRINT_FILE;
            break;
        }
        const DirNode* sub = last_dir->second;
        stack.push_back(stack_entry{sub, sub->file.end(), sub->dir.end()});
    }
    load_entry();
}

void FileList::reverse_iterator::load_entry()
{
    ent.path.clear();
    ent.attr.clear();
    for (size_t i = 1; i < stack.size(); ++i)
        ent.path.append('/').append(stack[i].node->name.ptr);
    const StoredAttribute* attr = nullptr;
    if (state == PRINT_FILE) {
        const FileNode& file = *std::prev(stack.back().file_it);
        ent.path.append('/').append(file.name.ptr);
        ent.flag = 0;
        attr = &file.attr;
    } else {
        ent.flag = 1;
        if (stack.size() > 1)
            attr = &stack.back().node->attr;
    }
    if (attr != nullptr) {
        ent.attr.mtime = attr->mtime;
        ent.attr.size = attr->size;
        ent.attr.acl_hash.assign(attr->acl_hash.ptr);
    }
}

FileList::reverse_iterator& FileList::reverse_iterator::operator++()
{
    if (stack.empty())
        return *this;
    if (state == PRINT_FILE) {
        --stack.back().file_it;
    } else {
        stack.pop_back();
        if (stack.empty()) {
            state = PRINT_ME;
            ent = Entry();
            return *this;
        }
        --stack.back().dir_it;
    }
    settle();
    return *this;
}

bool FileList::reverse_iterator::operator==(const reverse_iterator& o) const
{
    if (flist != o.flist || stack.size() != o.stack.size())
        return false;
    if (stack.empty())
        return true;
    const stack_entry& a = stack.back();
    const stack_entry& b = o.stack.back();
    return state == o.state && a.node == b.node && a.file_it == b.file_it && a.dir_it == b.dir_it;
}
