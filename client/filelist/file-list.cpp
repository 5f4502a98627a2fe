/*
 * Builds a tree of named entries and lays it out in path order for a backward walk. Additions by
 * path find or create their folders through EnterPath and EnterFolder, additions by id check the
 * id first, and a new entry from either side ends in Append, which copies the name into the shared
 * buffer and keeps the lookup table current. Append also empties the walk order, so the next
 * rbegin sorts again, and an iterator taken before an addition must not be used after it. Sorting
 * drops the table, which the next Find rebuilds.
 */
#include "client/filelist/file-list.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>

#include "lib/log/logger.h"

namespace {

const ustring kComp("flist_debug");

// Cuts a path into its names, skipping any run of "/".
class NameTokenizer {
public:
    explicit NameTokenizer(std::string_view path) : rest(path) {}
    bool next(std::string_view& name)
    {
        // A leading, doubled or trailing "/" gives no empty name: "/a//b/" yields "a", then "b",
        // then false.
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

FileList::FileList(StringBuffer& sb) : buf(&sb)
{
    // The hash inserted here takes index 0, so a zeroed Node already refers to a valid element of
    // acls.
    String no_acl;
    buf->insert("", no_acl);
    acls.push_back(no_acl);
    acl_index.emplace(no_acl.ptr, 0);
    uint32_t root_name = 0;
    buf->copy("/", root_name);
    // The root is record 0 and its own parent, so a climb towards it has to stop at index 0, and
    // the table and the sort leave it out; otherwise it would turn up among its own contents.
    nodes.push_back(Node{0, kNone, 0, root_name, 1u | kDirBit, 0});
}

bool FileList::IsFolder(int dir_id) const
{
    return dir_id >= 0 && static_cast<size_t>(dir_id) < nodes.size() && nodes[dir_id].IsDir();
}

// Writes to node only once the hash has its index, so a failure leaves the record as it was.
int FileList::Store(const Attribute& attr, Node& node, bool is_dir)
{
    const std::string_view acl = attr.acl_hash.view();
    uint16_t index = node.acl;
    if (acls[index].view() != acl) {
        String interned;
        if (buf->insert(acl, interned) < 0)
            return -1;
        // The pointer alone serves as the key, because insert returns the same stored copy for
        // equal texts.
        const auto found = acl_index.emplace(interned.ptr, static_cast<uint16_t>(acls.size()));
        if (found.second) {
            // A tree holds a handful of distinct hashes; a list that would
            // hold more than an index reaches takes no more entries.
            if (acls.size() > UINT16_MAX) {
                // With 65536 hashes held, the cast above wraps to 0. The mapping has to go again,
                // or the next entry with this hash would quietly get index 0.
                acl_index.erase(found.first);
                return -1;
            }
            acls.push_back(interned);
        }
        index = found.first->second;
    }
    node.acl = index;
    node.mtime = attr.mtime;
    node.size = is_dir ? 0 : attr.size;
    return 0;
}

namespace {

size_t SlotOf(uint32_t parent, std::string_view name, size_t mask)
{
    // The parent is mixed in so that one name recurring in many folders does not pile up in one
    // run of slots. Masking works only with a power of two as the slot count.
    return (std::hash<std::string_view>()(name) ^ (parent * 0x9E3779B97F4A7C15ull)) & mask;
}

// A power of two at least twice count, so that the table is half full at
// most and a miss ends within a few slots.
size_t SlotCount(size_t count)
{
    size_t slots = 64;
    // For 31 records 64 slots are enough (2 * 31 + 2); the 32nd needs 66 and so gets 128.
    while (slots < 2 * count + 2)
        slots *= 2;
    return slots;
}

} // namespace

void FileList::Rehash(size_t slot_count)
{
    slots.assign(slot_count, kNone);
    const size_t mask = slot_count - 1;
    // Names need no comparing here: callers of Append have looked the name up first, so no two
    // records share parent and name.
    for (uint32_t i = 1; i < nodes.size(); ++i) {
        size_t slot = SlotOf(nodes[i].parent, Name(nodes[i]), mask);
        while (slots[slot] != kNone)
            slot = (slot + 1) & mask;
        slots[slot] = i;
    }
}

uint32_t FileList::Find(uint32_t parent, std::string_view name)
{
    if (slots.empty())
        Rehash(SlotCount(nodes.size()));
    const size_t mask = slots.size() - 1;
    // The probe ends because the table has more slots than records, which leaves a kNone to run
    // into.
    for (size_t slot = SlotOf(parent, name, mask); slots[slot] != kNone; slot = (slot + 1) & mask) {
        const Node& node = nodes[slots[slot]];
        if (node.parent == parent && Name(node) == name)
            return slots[slot];
    }
    return kNone;
}

int FileList::Append(uint32_t parent, std::string_view name, const Node& values)
{
    // The copy is tried last, so a list or name over its limit takes no room in the buffer. The
    // highest index given out is INT32_MAX, which still fits the int returned.
    uint32_t copied = 0;
    if (nodes.size() > static_cast<size_t>(INT32_MAX) || name.size() > kMaxName ||
        buf->copy(name, copied) < 0)
        return -1;
    Node node = values;
    node.name = copied;
    node.parent = parent;
    // The length and the folder bit share the field: a folder with a 5-byte name holds 0x8005.
    // kMaxName keeps a length from reaching that bit.
    node.name_len = static_cast<uint16_t>(name.size() | (values.name_len & kDirBit));
    const uint32_t index = static_cast<uint32_t>(nodes.size());
    nodes.push_back(node);
    order.clear();
    // The record is already in nodes, so Rehash places it along with the others; only the other
    // branch has to insert it.
    if (slots.size() < SlotCount(nodes.size())) {
        Rehash(SlotCount(nodes.size()));
    } else {
        const size_t mask = slots.size() - 1;
        size_t slot = SlotOf(parent, name, mask);
        while (slots[slot] != kNone)
            slot = (slot + 1) & mask;
        slots[slot] = index;
    }
    return static_cast<int>(index);
}

int FileList::AddDirectory(uint32_t parent, std::string_view name, const Attribute& attr)
{
    // The attribute goes into a local record, so when the name is taken the entry already there
    // keeps its own.
    Node values{};
    if (name.empty() || Store(attr, values, true) < 0 || Find(parent, name) != kNone)
        return -1;
    values.name_len = kDirBit;
    return Append(parent, name, values);
}

int FileList::AddFile(uint32_t parent, std::string_view name, const Attribute& attr)
{
    Node values{};
    if (name.empty() || Store(attr, values, false) < 0 || Find(parent, name) != kNone)
        return -1;
    return Append(parent, name, values) < 0 ? -1 : 0;
}

int FileList::AddDirectory(int dir_id, const char* name, const Attribute& attr)
{
    // The id is checked while still signed; a negative one cast first would become a large index.
    // A null name is turned into an empty one, which is refused.
    if (!IsFolder(dir_id))
        return -1;
    return AddDirectory(static_cast<uint32_t>(dir_id), std::string_view(name != nullptr ? name : ""), attr);
}

int FileList::AddDirectory(int dir_id, const char* name, uint32_t mtime, const ustring& acl_hash)
{
    return AddDirectory(dir_id, name, Attribute{mtime, 0, acl_hash});
}

int FileList::AddFile(int dir_id, const char* name, const Attribute& attr)
{
    if (!IsFolder(dir_id))
        return -1;
    return AddFile(static_cast<uint32_t>(dir_id), std::string_view(name != nullptr ? name : ""), attr);
}

int FileList::AddFile(int dir_id, const char* name, uint32_t mtime, uint64_t size, const ustring& acl_hash)
{
    return AddFile(dir_id, name, Attribute{mtime, size, acl_hash});
}

uint32_t FileList::EnterFolder(uint32_t parent, std::string_view name, int& created)
{
    const uint32_t found = Find(parent, name);
    if (found != kNone)
        return nodes[found].IsDir() ? found : kNone;
    // The folder starts with time 0 and hash index 0, and keeps them until an AddDirectory by path
    // reaches it and stores its attribute.
    Node values{};
    values.name_len = kDirBit;
    const int folder = Append(parent, name, values);
    if (folder < 0)
        return kNone;
    ++created;
    return static_cast<uint32_t>(folder);
}

uint32_t FileList::EnterPath(std::string_view path, int& created)
{
    // Records are not removed or renumbered, so the index kept stays valid across additions. The
    // texts must match exactly: "/a" after "/a/" merely costs another walk.
    if (last_folder != kNone && path == last_path)
        return last_folder;
    uint32_t folder = 0;
    NameTokenizer names(path);
    std::string_view name;
    while (folder != kNone && names.next(name)) {
        LOG_DEBUG(kComp, "entering directory '%s'", Text(name).c_str());
        folder = EnterFolder(folder, name, created);
    }
    // A failed walk leaves the pair as it was; path and folder must change together, or a later
    // hit would return the wrong parent.
    if (folder != kNone) {
        last_path.assign(path);
        last_folder = folder;
    }
    return folder;
}

int FileList::AddDirectory(const char* pathname, const Attribute& attr)
{
    int created = 0;
    const uint32_t folder = EnterPath(pathname != nullptr ? pathname : "", created);
    if (folder == kNone)
        return -1;
    // A folder that already existed has its attribute replaced. The walk order can stay, as it
    // depends on names and parents alone. In an empty list "/a/b" returns 2, and the same call
    // again returns 0.
    return Store(attr, nodes[folder], true) < 0 ? -1 : created;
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
    // "/a/b.txt" splits into "/a" and "b.txt"; a bare "b.txt" gives an empty folder path, which
    // leads to the root.
    const size_t slash = path.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    int created = 0;
    const uint32_t folder =
        EnterPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash), created);
    if (folder == kNone)
        return -1;
    LOG_DEBUG(kComp, "adding file '%s'", Text(file_name).c_str());
    return AddFile(folder, file_name, attr);
}

int FileList::AddFile(const char* pathname, uint32_t mtime, uint64_t size, const ustring& acl_hash)
{
    return AddFile(pathname, Attribute{mtime, size, acl_hash});
}

// One sort of the entries by parent and name puts each folder's contents
// side by side in byte order; a walk down from the root then lays out the
// tree's order. The lookup table goes first, as a finished list is only
// walked.
namespace {

// a, then a "/" when a_slash, against b and its "/" likewise, in byte
// order: negative, 0 or positive.
int CompareWithSlash(std::string_view a, bool a_slash, std::string_view b, bool b_slash)
{
    const size_t n = std::min(a.size(), b.size());
    const int c = a.substr(0, n).compare(b.substr(0, n));
    if (c != 0)
        return c;
    // A byte at i, the "/" just past the end, or -1 past that.
    const auto at = [](std::string_view s, bool slash, size_t i) {
        // Through unsigned char, bytes from 0x80 up rank above ASCII, the same way string_view
        // compares them.
        if (i < s.size())
            return static_cast<int>(static_cast<unsigned char>(s[i]));
        return i == s.size() && slash ? static_cast<int>('/') : -1;
    };
    // "a" with its "/" against "a.txt" is decided at index 1: "/" is 47 and "." is 46, so the
    // result is 1 and "a.txt" comes first. Two texts that end together reach -1 on both sides and
    // give 0.
    for (size_t i = n;; ++i) {
        const int x = at(a, a_slash, i);
        const int y = at(b, b_slash, i);
        if (x != y || x < 0)
            return x - y;
    }
}

} // namespace

// The byte order of the paths, which is the order of the recorded list's
// index: a folder comes before its contents, but its contents ("a/...")
// come after the siblings that extend its name by a byte below "/"
// ("a.txt", "a-1"). So a folder listed waits with its contents until no
// sibling left comes before them.
void FileList::Sort() const
{
    slots.clear();
    // clear alone would keep the memory.
    slots.shrink_to_fit();
    std::vector<uint32_t> sorted(nodes.size() - 1);
    std::iota(sorted.begin(), sorted.end(), 1u);
    std::sort(sorted.begin(), sorted.end(), [this](uint32_t a, uint32_t b) {
        const Node& x = nodes[a];
        const Node& y = nodes[b];
        return x.parent != y.parent ? x.parent < y.parent : Name(x) < Name(y);
    });
    typedef std::vector<uint32_t>::iterator Position;
    // A folder's contents still to list, and its sub-folders listed whose
    // contents wait, least "name/" first.
    struct Frame {
        Position next;
        Position last;
        std::vector<uint32_t> waiting;
    };
    const auto contents = [this, &sorted](uint32_t folder) {
        const auto by_parent = [this](uint32_t index, uint32_t parent) {
            return nodes[index].parent < parent;
        };
        // The sort put a folder's contents in one run, so a binary search finds its start. An
        // empty folder gives first == last, a frame that is popped at once.
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), folder, by_parent);
        auto last = first;
        while (last != sorted.end() && nodes[*last].parent == folder)
            ++last;
        return Frame{first, last, {}};
    };
    order.clear();
    order.reserve(nodes.size());
    order.push_back(0);
    std::vector<Frame> stack;
    stack.push_back(contents(0));
    while (!stack.empty()) {
        Frame& top = stack.back();
        const bool listed = top.next == top.last;
        // With folder "a" holding "x", and siblings "a.txt" and "b", "a" is listed and waits. "a/"
        // is above "a.txt", so that is listed next; "a/" is below "b", so the contents of "a" go
        // first. The order is a, a.txt, a/x, b.
        if (!top.waiting.empty() && (listed || CompareWithSlash(Name(nodes[top.waiting.front()]), true,
                                                                Name(nodes[*top.next]), false) < 0)) {
            // The folder is taken out before the push, which may move the frames and leave top
            // dangling.
            const uint32_t folder = top.waiting.front();
            top.waiting.erase(top.waiting.begin());
            stack.push_back(contents(folder));
            continue;
        }
        if (listed) {
            stack.pop_back();
            continue;
        }
        const uint32_t index = *top.next++;
        order.push_back(index);
        if (!nodes[index].IsDir())
            continue;
        const std::string_view name = Name(nodes[index]);
        // Folders do not wait in the order they were listed: "a" comes before "a-1", but "a-1/"
        // comes before "a/", so "a-1" is put in front.
        const auto place = std::lower_bound(
            top.waiting.begin(), top.waiting.end(), name, [this](uint32_t waiting, std::string_view n) {
                return CompareWithSlash(Name(nodes[waiting]), true, n, true) < 0;
            });
        top.waiting.insert(place, index);
    }
}

void FileList::Finish() const
{
    // A finished order holds at least the root, so an empty one can only mean that a sort is due.
    if (order.empty())
        Sort();
}

FileList::reverse_iterator FileList::rbegin() const
{
    Finish();
    return reverse_iterator(this, order.size());
}

FileList::reverse_iterator FileList::rend() const
{
    return reverse_iterator(this, 0);
}

FileList::reverse_iterator::reverse_iterator(const FileList* list, size_t pos) : flist(list), pos(pos)
{
    if (pos != 0)
        load_entry();
}

void FileList::reverse_iterator::load_entry()
{
    const std::deque<Node>& nodes = flist->nodes;
    const uint32_t index = flist->order[pos - 1];
    chain.clear();
    // The climb collects indexes from the entry upwards, so the path is put together from the
    // chain's end: "x" in "a" gives the chain x, a and the path "/a/x". For the root the chain and
    // the path stay empty.
    for (uint32_t i = index; i != 0; i = nodes[i].parent)
        chain.push_back(i);
    ent.path.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = flist->Name(nodes[*it]);
        ent.path.append('/').append(name.data(), name.size());
    }
    const Node& node = nodes[index];
    ent.flag = node.IsDir() ? 1 : 0;
    ent.attr.clear();
    if (index != 0) {
        ent.attr.mtime = node.mtime;
        ent.attr.size = node.size;
        ent.attr.acl_hash.assign(flist->acls[node.acl].ptr);
    }
}

FileList::reverse_iterator& FileList::reverse_iterator::operator++()
{
    if (pos == 0)
        return *this;
    // Position 0 has no record behind it, so the entry is reset instead of loaded.
    if (--pos != 0)
        load_entry();
    else
        ent = Entry();
    return *this;
}
