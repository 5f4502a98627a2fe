/*
 * Mirrors folder trees as inotify watches and turns kernel records into events with a root id and
 * a path below that root. Watch nodes hold a name and a parent, and paths are built by climbing
 * them, so moving a folder changes one node. ReadEvent gives out self-made events first, then
 * buffered records, then freshly read ones, and updates the tree after translating each record. A
 * folder move spans several records, so caches hold its halves until the folder's own IN_MOVE_SELF
 * arrives. Folders refused by the user's watch limit are kept by parent for RetryUnwatched.
 */
#include "client/core/inotify/inotify.h"

#include <dirent.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/core/inotify/inotify-internal.h"
#include "lib/fs/path.h"
#include "lib/log/logger.h"

namespace {

// The fixed part of a record; header.len bytes of name follow it.
constexpr size_t kHeaderSize = sizeof(inotify_event);

bool InList(const std::vector<std::string>& list, const std::string& name)
{
    // Case is ignored, so "#Recycle" matches "#recycle".
    for (const std::string& entry : list)
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

std::string Join(const std::string& parent, const std::string& name)
{
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// Whether the file system holding path counts a folder's sub-folders in its
// link count (two, and one for each sub-folder), so that a folder with two
// links has none and its listing need not be read for them.
bool CountsSubfolders(const std::string& path)
{
    struct statfs fs {};
    // When in doubt the answer is false: the listings are then read, which is slower but finds
    // every sub-folder.
    if (statfs(path.c_str(), &fs) != 0)
        return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

INotify::INotify(uint32_t mask, std::shared_ptr<INotifyKernel> calls)
    : kernel(calls ? std::move(calls) : std::make_shared<INotifyKernel>()), event_mask(mask)
{
    instance = kernel->Init();
    // The object is built all the same with a negative instance, and ReadEvent then returns 0
    // without waiting.
    if (instance < 0) {
        const int error = errno;
        LOG_ERROR(kComponent, "fatal: inotify_init: %s (%d)", strerror(error), error);
    }
    // Non-blocking, so that neither a write to a full counter nor a read of a cleared one can
    // hang.
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        const int error = errno;
        LOG_WARNING(kComponent, "eventfd: %s (%d); a watch asked for waits for the next read to end",
                    strerror(error), error);
    }
    buffer.data.resize(kBufferSize);
    // The two lists cut at different depths. A black-listed folder met in a listing or a create
    // record gets no watch; a stop-listed one is watched itself but nothing below it is.
    black_list = {"#snapshot", "#recycle"};
    stop_list = {"@eaDir"};
}

INotify::~INotify()
{
    // RemoveTree leaves root_index alone, which lets this loop iterate over it; Remove would erase
    // the entry under the iterator. The watches go before the instance they belong to is closed.
    for (const auto& [id, root] : root_index)
        RemoveTree(root->watch);
    root_index.clear();
    if (IsValid())
        kernel->Close(instance);
    if (wake_fd >= 0)
        close(wake_fd);
}

void INotify::Wake()
{
    const uint64_t one = 1;
    // EAGAIN means that the counter is full, so a wake-up is pending anyway.
    if (wake_fd >= 0 && write(wake_fd, &one, sizeof one) < 0 && errno != EAGAIN)
        LOG_ERROR(kComponent, "write of the wake-up: %s (%d)", strerror(errno), errno);
}

bool INotify::IsInStopList(const std::string& name) const
{
    return InList(stop_list, name);
}

bool INotify::IsInBlackList(const std::string& name) const
{
    return InList(black_list, name);
}

INotify::Watch* INotify::FindWatch(int wd) const
{
    // Null is an ordinary answer: records can still be queued for a watch that the tree has
    // dropped.
    const auto it = watch_index.find(wd);
    return it == watch_index.end() ? nullptr : it->second.get();
}

INotify::Watch* INotify::CreateWatch(int wd, const std::string& name, Watch* parent)
{
    auto watch = std::make_unique<Watch>();
    watch->wd = wd;
    watch->name = name;
    watch->parent = parent;
    // The parent keeps the child's descriptor, not a pointer; watch_index alone owns the nodes,
    // and erasing an entry there frees the node.
    if (parent != nullptr)
        parent->child.insert(wd);
    Watch* const made = watch.get();
    watch_index[wd] = std::move(watch);
    ++all_watch;
    return made;
}

INotify::Watch* INotify::AddWatchSingle(Root* root, Watch* parent, const std::string& name,
                                        const std::string& path, bool* is_new)
{
    *is_new = false;
    // An excepted path gives null without a log line and without setting errno.
    if (exception_list.count(path) != 0)
        return nullptr;
    // Add passes no root for a new root, as there is no device to compare with yet.
    if (root != nullptr) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            LOG_ERROR(kComponent, "fatal: stat(%s): %s", path.c_str(), strerror(errno));
            return nullptr;
        }
        // A file system mounted inside the tree is left out. This also keeps counts_subfolders
        // valid, since it was found out for the root's file system alone.
        if (st.st_dev != root->device) {
            LOG_ERROR(kComponent, "%s is not on the same device", path.c_str());
            return nullptr;
        }
        if (!S_ISDIR(st.st_mode)) {
            LOG_ERROR(kComponent, "%s is not a folder", path.c_str());
            return nullptr;
        }
    }
    // The folder was looked at by name: should it have become a link since,
    // the watch must fail rather than land on the link's target.
    const int wd = kernel->AddWatch(instance, path, event_mask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
        const int error = errno;
        if (error == ENOSPC) {
            // One WARNING for the whole walk says it; the folder is tried again later.
            LOG_DEBUG(kComponent, "fatal: inotify_add_watch(%s): %s", path.c_str(), strerror(error));
            // A refused folder is noted under its parent for RetryUnwatched. A refused root has no
            // parent and is not noted, so its caller has to call Add again.
            ++walk_unwatched;
            if (parent != nullptr)
                unwatched[parent->wd].insert(name);
        } else {
            LOG_ERROR(kComponent, "fatal: inotify_add_watch(%s): %s", path.c_str(), strerror(error));
        }
        // Restored after the logging, because Add passes it on to its caller.
        errno = error;
        return nullptr;
    }
    // The kernel returns the same descriptor for a folder it already watches, so a known wd means
    // the same folder reached again, perhaps by another path.
    if (Watch* const existing = FindWatch(wd)) {
        LOG_DEBUG(kComponent, "'%s' is already in watch (%d)", path.c_str(), wd);
        // Met below a new folder while the tree has it elsewhere: moved here
        // before this folder's parent had its watch, or a second name of it.
        // Only its IN_MOVE_SELF tells which.
        if (parent != nullptr && !existing->IsRoot() &&
            (existing->parent != parent || existing->name != name))
            sightings[wd] = Sighting{parent->wd, name};
        return existing;
    }
    LOG_DEBUG(kComponent, "add watch '%s', wd = %d, parent = %d, all_watch = %zu", path.c_str(), wd,
              parent != nullptr ? parent->wd : -1, all_watch);
    *is_new = true;
    return CreateWatch(wd, name, parent);
}

bool INotify::ListFolders(const std::string& path, std::vector<std::string>& names) const
{
    DIR* const dir = opendir(path.c_str());
    if (dir == nullptr) {
        LOG_DEBUG(kComponent, "fatal: opendir(%s): %s", path.c_str(), strerror(errno));
        return false;
    }
    // The names first, so that a deep tree holds one open folder at a time.
    while (const dirent* entry = readdir(dir)) {
        // Copied, since the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type != DT_DIR || IsInBlackList(name))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    return true;
}

// Watches everything below a folder whose own watch already exists. That order closes a gap: a
// sub-folder made while the listing runs is either in the listing or arrives as a record, and one
// seen both ways is recognised by its descriptor.
int INotify::AddWatchRecursive(Root* root, Watch* parent, const std::string& path)
{
    if (IsInStopList(parent->name))
        return 0;
    // Looked at once the folder's watch is there: a sub-folder made before
    // counts in the links, one made since arrives as a record of the watch.
    // A tree of many files in folders without sub-folders is then walked
    // without reading those listings.
    struct stat st {};
    if (root->counts_subfolders && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 2)
        return 0;
    std::vector<std::string> names;
    if (!ListFolders(path, names))
        return -1;
    for (const std::string& name : names) {
        // A max_watch of 0 sets no limit. With a limit of 100 and 100 watches, the remaining names
        // are passed over and, unlike those the kernel refuses, not noted for a retry.
        if (max_watch != 0 && all_watch >= max_watch) {
            LOG_DEBUG(kComponent, "max watch limit: %zu", max_watch);
            break;
        }
        const std::string child_path = path + "/" + name;
        bool is_new = false;
        Watch* const child = AddWatchSingle(root, parent, name, child_path, &is_new);
        // A folder met again (a bind mount of a folder inside itself) was
        // walked already; walking it again would never end.
        if (child != nullptr && is_new)
            AddWatchRecursive(root, child, child_path);
    }
    // Failures further down do not show in the result; -1 means that this folder itself could not
    // be listed.
    return 0;
}

void INotify::ReportUnwatched()
{
    if (walk_unwatched == 0)
        return;
    LOG_WARNING(kComponent,
                "%zu folders are not watched, with all below them: the user's inotify watch limit is reached "
                "(raise fs.inotify.max_user_watches); they are tried again later",
                walk_unwatched);
    // Reset so that the next walk reports only its own refusals.
    walk_unwatched = 0;
}

int INotify::Add(const std::string& path)
{
    // Adding the same path twice is harmless and gives the existing id.
    for (const auto& [id, root] : root_index) {
        if (root->path == path) {
            LOG_INFO(kComponent, "Given path '%s' has already been added watch.", path.c_str());
            return id;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        LOG_ERROR(kComponent, "stat(%s): %s", path.c_str(), strerror(errno));
        return -1;
    }
    bool is_new = false;
    // Cleared so that an excepted path, which sets no errno, does not hand the caller a stale one.
    errno = 0;
    Watch* const watch = AddWatchSingle(nullptr, nullptr, "", path, &is_new);
    if (watch == nullptr) {
        const int error = errno;
        ReportUnwatched();
        errno = error;
        return -1;
    }
    // The folder already lies inside another root's tree. Its watch belongs to that tree, so
    // nothing is undone here.
    if (!watch->IsRoot()) {
        LOG_DEBUG(kComponent, "'%s' is already in watch but not a root", path.c_str());
        return -1;
    }
    if (!is_new) {
        // The same folder under another name: two roots must not share one tree.
        LOG_DEBUG(kComponent, "'%s' is already in watch as root (%d)", path.c_str(), watch->wd);
        return -1;
    }
    auto root = std::make_unique<Root>();
    root->path = path;
    root->device = st.st_dev;
    root->counts_subfolders = CountsSubfolders(path);
    root->watch = watch;
    Root* const added = root.get();
    // A root's id is the descriptor of its top watch; that is how the top node found by
    // RelativePath leads back to its Root.
    root_index[watch->wd] = std::move(root);
    LOG_DEBUG(kComponent, "'%s' has been set as root (%d)", path.c_str(), watch->wd);
    AddWatchRecursive(added, watch, path);
    ReportUnwatched();
    return watch->wd;
}

// Watches each folder along relative_path but not their other contents: "/a/b" adds a and then
// a/b. Components that are already watched are reused as the parent of the next one.
int INotify::Add(int root_id, const std::string& relative_path)
{
    const std::string normal = NormalizePath(relative_path);
    if (normal == "/") {
        LOG_ERROR(kComponent, "can't add root again");
        return -1;
    }
    const auto it = root_index.find(root_id);
    if (it == root_index.end()) {
        LOG_ERROR(kComponent, "root_id %d has not been added watch yet", root_id);
        return -1;
    }
    Root* const root = it->second.get();
    Watch* current = root->watch;
    std::string path = root->path;
    size_t start = normal[0] == '/' ? 1 : 0;
    int result = 0;
    while (start < normal.size()) {
        // find gives npos after the last slash, and min turns that into the end of the string, so
        // the last component ends there and the loop with it.
        const size_t end = std::min(normal.find('/', start), normal.size());
        const std::string component = normal.substr(start, end - start);
        start = end + 1;
        path += "/" + component;
        LOG_DEBUG(kComponent, "comp = '%s', add watch path = '%s'", component.c_str(), path.c_str());
        bool is_new = false;
        Watch* const next = AddWatchSingle(root, current, component, path, &is_new);
        if (next == nullptr) {
            LOG_ERROR(kComponent, "Fail to add watch single path '%s'", path.c_str());
            // The components watched before the failure stay in the tree.
            result = -1;
            break;
        }
        current = next;
    }
    ReportUnwatched();
    return result;
}

void INotify::Remove(int root_id)
{
    const auto it = root_index.find(root_id);
    if (it == root_index.end()) {
        LOG_DEBUG(kComponent, "root id %d does not exist", root_id);
        return;
    }
    // Before the erase, because the Root holds the pointer to the top watch.
    RemoveTree(it->second->watch);
    root_index.erase(it);
    LOG_DEBUG(kComponent, "root id %d is removed", root_id);
}

void INotify::RemoveTree(Watch* watch)
{
    // Copied first: the node is freed below, but its descriptor is still needed for the log line.
    const int wd = watch->wd;
    // Only the top of the removed tree is taken out of its parent's set. The recursion leaves the
    // child sets alone, so it can iterate over them while the nodes go.
    if (watch->parent != nullptr)
        watch->parent->child.erase(wd);
    RemoveWatchRecursive(wd);
    LOG_DEBUG(kComponent, "all wd under wd(%d) are removed", wd);
}

void INotify::RemoveWatchRecursive(int wd)
{
    const auto it = watch_index.find(wd);
    if (it == watch_index.end())
        return;
    for (const int child : it->second->child)
        RemoveWatchRecursive(child);
    kernel->RemoveWatch(instance, wd);
    // Notes held under this descriptor go with it, since the folders they name can no longer be
    // placed in the tree.
    unwatched.erase(wd);
    sightings.erase(wd);
    watch_index.erase(it);
    --all_watch;
    LOG_DEBUG(kComponent, "wd %d is removed, all_watch = %zu", wd, all_watch);
}

std::string INotify::RelativePath(const Watch* watch, const Watch** top) const
{
    std::vector<const std::string*> names;
    // Collects the names from the folder upwards, so for "/a/b" they are "b" and "a" and are
    // joined in reverse. The climb ends at the root node, which gives its wd as the root id.
    for (; !watch->IsRoot(); watch = watch->parent)
        names.push_back(&watch->name);
    *top = watch;
    if (names.empty())
        return "/";
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += "/" + **it;
    return path;
}

size_t INotify::UnwatchedCount() const
{
    // Counts the folders that were refused themselves. What lies below them was never listed and
    // is not included.
    size_t count = 0;
    for (const auto& [wd, names] : unwatched)
        count += names.size();
    return count;
}

void INotify::RetryUnwatched(std::vector<std::pair<int, std::string>>& added)
{
    // Taken aside first, because AddWatchSingle puts a folder that is refused again back into
    // unwatched while this loop runs.
    const std::map<int, std::set<std::string>> pending = std::move(unwatched);
    unwatched.clear();
    for (const auto& [parent_wd, names] : pending) {
        // The parent may have been removed by now, and its notes are dropped with it.
        Watch* const parent = FindWatch(parent_wd);
        if (parent == nullptr)
            continue;
        const Watch* top = nullptr;
        const std::string parent_path = RelativePath(parent, &top);
        Root* const root = root_index.at(top->wd).get();
        for (const std::string& name : names) {
            const std::string relative = Join(parent_path, name);
            const std::string path = root->path + relative;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                LOG_DEBUG(kComponent, "'%s' is gone, no watch to retry", path.c_str());
                continue;
            }
            bool is_new = false;
            Watch* const watch = AddWatchSingle(root, parent, name, path, &is_new);
            // Refused again, or already watched through another walk; in both cases there is
            // nothing new to report.
            if (watch == nullptr || !is_new)
                continue;
            AddWatchRecursive(root, watch, path);
            // Only the top of each newly watched tree is reported, as root id and path below the
            // root; the folders under it are implied.
            added.emplace_back(top->wd, relative);
        }
    }
    ReportUnwatched();
}

int INotify::ReadEvent(INotifyEvent& event)
{
    // Without an instance there is nothing to wait on; the caller paces itself.
    if (!IsValid())
        return 0;
    // These come before further records so that a made-up IN_MOVED_TO follows directly on the
    // IN_MOVE_SELF that caused it.
    if (!made_events.empty()) {
        event = made_events.front();
        made_events.pop_front();
        return 1;
    }
    // The kernel is read only once the buffer is used up, so the records of one read are given out
    // in order over several calls.
    if (buffer.size == 0 && ReadEventFromFd() != 0) {
        LOG_ERROR(kComponent, "fatal: read: %s", strerror(errno));
        return 0;
    }
    if (ReadEventFromBuffer(event) == 0) {
        // No record came, so the halves of moves held so far are given up rather than matched with
        // later records.
        ClearCache();
        return 0;
    }
    const Watch* const watch = FindWatch(event.wd);
    // The overflow record carries wd -1 and belongs to no watch, so it must pass. Any other
    // unknown descriptor is a leftover of a removed watch.
    if (watch == nullptr && event.wd != -1) {
        LOG_NOTE(kComponent, "watch is NULL");
        return 0;
    }
    // Translated before the tree changes: Tune may free this watch or move it, and the event has
    // to carry the path the folder had until then.
    Translate(watch, event);
    Tune(event);
    return 1;
}

int INotify::ReadEventFromFd()
{
    buffer.head = 0;
    buffer.size = 0;
    const ssize_t got = kernel->Read(instance, wake_fd, buffer.data.data(), buffer.data.size(), read_timeout);
    // True only when the wait ended without records; a failed read does not count as drained.
    drained = got == 0;
    if (got < 0)
        return -1;
    buffer.size = static_cast<size_t>(got);
    return 0;
}

int INotify::ReadEventFromBuffer(INotifyEvent& event)
{
    if (buffer.size == 0)
        return 0;
    inotify_event header{};
    if (buffer.size < kHeaderSize) {
        LOG_ERROR(kComponent, "read: %zu bytes of a broken record dropped", buffer.size);
        buffer.size = 0;
        return 0;
    }
    const char* const at = buffer.data.data() + buffer.head;
    // Copied out, as a record in a byte buffer need not be aligned for the struct.
    memcpy(&header, at, kHeaderSize);
    // Compared by subtraction, which cannot wrap because the size was checked above. Dropping a
    // broken record empties the buffer, so the next call reads afresh.
    if (buffer.size - kHeaderSize < header.len) {
        LOG_ERROR(kComponent, "read: %zu bytes of a broken record dropped", buffer.size);
        buffer.size = 0;
        return 0;
    }
    event.Clear();
    event.wd = header.wd;
    event.mask = header.mask;
    event.cookie = header.cookie;
    const char* const name = at + kHeaderSize;
    // The kernel pads names with zero bytes: "ab" may come with a len of 16, and strnlen stops at
    // the padding without running past the field.
    event.name.assign(name, strnlen(name, header.len));
    buffer.head += kHeaderSize + header.len;
    buffer.size -= kHeaderSize + header.len;
    return 1;
}

void INotify::Translate(const Watch* watch, INotifyEvent& event) const
{
    // Only the overflow record gets here from ReadEvent; a root of -1 marks it as concerning no
    // single tree.
    if (watch == nullptr) {
        event.root = -1;
        event.wd_path = "/";
        return;
    }
    const Watch* top = nullptr;
    event.wd_path = RelativePath(watch, &top);
    event.root = top->wd;
}

void INotify::Tune(const INotifyEvent& event)
{
    // Records about a watched folder itself and about the queue are tested before IsDir; what
    // remains concerns a child. A child that is a file changes nothing, since the tree holds
    // folders only.
    const uint32_t mask = event.GetMask();
    if ((mask & IN_IGNORED) != 0)
        HandleIgnored(event);
    else if ((mask & IN_DELETE_SELF) != 0)
        HandleDeleteSelf(event);
    else if ((mask & IN_Q_OVERFLOW) != 0)
        HandleOverflow(event);
    else if ((mask & IN_MOVE_SELF) != 0)
        HandleMoveSelf(event);
    else if (!event.IsDir())
        return;
    else if ((mask & IN_MOVED_FROM) != 0)
        HandleDirMovedFrom(event);
    else if ((mask & IN_CREATE) != 0)
        HandleDirCreate(event);
    else if ((mask & IN_MOVED_TO) != 0)
        HandleDirMovedTo(event);
    else if ((mask & IN_DELETE) != 0)
        HandleDirDelete(event);
}

void INotify::ClearCache()
{
    // All three caches describe moves in progress and refer to the tree as it was, so they are
    // dropped together.
    from_cache.clear();
    rename_cache.clear();
    sightings.clear();
}

void INotify::HandleIgnored(const INotifyEvent&) {}

void INotify::HandleDeleteSelf(const INotifyEvent& event)
{
    Watch* const watch = FindWatch(event.wd);
    if (watch == nullptr)
        return;
    if (watch->IsRoot())
        Remove(watch->wd);
    else
        RemoveTree(watch);
}

void INotify::HandleOverflow(const INotifyEvent&)
{
    ClearCache();
    // The records the full queue dropped include the creations and moves of
    // folders: the tree learns them from the disk, before anyone rescans.
    const size_t before = all_watch;
    for (const auto& [id, root] : root_index) {
        // One set for each root, shared by the whole recursion below it.
        std::set<int> walked;
        WalkAgain(root.get(), root->watch, root->path, walked);
    }
    ReportUnwatched();
    // The counts are unsigned, so the difference is taken only when it is positive.
    LOG_NOTE(kComponent, "watch tree walked again after the overflow: %zu folders added",
             all_watch > before ? all_watch - before : size_t{0});
}

// Compares the watched folders below watch with the disk: new ones are added with all below them,
// moved ones are re-attached, and known ones are entered in turn. Unlike AddWatchRecursive it goes
// on into folders that already have a watch, because a change may lie at any depth.
void INotify::WalkAgain(Root* root, Watch* watch, const std::string& path, std::set<int>& walked)
{
    if (IsInStopList(watch->name))
        return;
    std::vector<std::string> names;
    if (!ListFolders(path, names))
        return;
    for (const std::string& name : names) {
        if (max_watch != 0 && all_watch >= max_watch)
            break;
        const std::string child_path = path + "/" + name;
        bool is_new = false;
        Watch* const child = AddWatchSingle(root, watch, name, child_path, &is_new);
        // A folder that is a root of its own is left to its own pass in HandleOverflow.
        if (child == nullptr || child->IsRoot())
            continue;
        if (is_new) {
            AddWatchRecursive(root, child, child_path);
            continue;
        }
        // Met once per walk, so that a folder mounted inside itself ends it.
        if (!walked.insert(child->wd).second)
            continue;
        // Moved while its records were dropped: it is where the disk has it.
        if (child->parent != watch || child->name != name)
            MoveWatch(child, watch, name);
        WalkAgain(root, child, child_path, walked);
    }
}

void INotify::HandleMoveSelf(const INotifyEvent& event)
{
    Watch* const watch = FindWatch(event.wd);
    if (watch == nullptr)
        return;
    if (watch->IsRoot()) {
        LOG_ERROR(kComponent, "fatal: root is moved");
        return;
    }
    // The tree still has the folder at its old place, so this event's path equals the key
    // HandleDirMovedTo stored: after a move from /a/x to /b/y both are "/a/x".
    const auto it = rename_cache.find({event.root, event.GetEventPath()});
    if (it == rename_cache.end()) {
        // Without a matching pair, the folder either went somewhere already walked, which a
        // sighting shows, or left the watched trees. In the second case its watches are dropped.
        if (!MoveToSighting(watch, event))
            RemoveTree(watch);
        return;
    }
    Watch* const to = FindWatch(it->second.to_event.wd);
    // If either parent is gone, the new place cannot be relied on, and the tree is removed.
    if (FindWatch(it->second.from_event.wd) == nullptr || to == nullptr) {
        RemoveTree(watch);
        return;
    }
    MoveWatch(watch, to, it->second.to_event.name);
}

// Re-attaches one node; the paths of everything below follow by themselves, because they are built
// by climbing. The node must not be a root, as its parent is dereferenced, and the callers rule
// that out beforehand.
void INotify::MoveWatch(Watch* watch, Watch* to, const std::string& name)
{
    const int from_wd = watch->parent->wd;
    watch->parent->child.erase(watch->wd);
    to->child.insert(watch->wd);
    watch->parent = to;
    watch->name = name;
    // The node now stands where it was moved to, so an older sighting must not move it again.
    sightings.erase(watch->wd);
    LOG_DEBUG(kComponent, "parent of wd '%d' is changed from %d to %d", watch->wd, from_wd, to->wd);
}

bool INotify::MoveToSighting(Watch* watch, const INotifyEvent& move_self)
{
    const auto seen = sightings.find(watch->wd);
    if (seen == sightings.end())
        return false;
    // Copied, because MoveWatch erases the entry that seen points to.
    const Sighting sighting = seen->second;
    Watch* const to = FindWatch(sighting.parent_wd);
    if (to == nullptr)
        return false;
    // A folder never goes below itself; a second name of it might seem to.
    for (const Watch* up = to; up != nullptr; up = up->parent)
        if (up == watch)
            return false;
    // The half the kernel did send names the folder's old place.
    const std::string old_path = move_self.GetEventPath();
    // The cache is keyed by cookie, but IN_MOVE_SELF does not give the pair's cookie, so the half
    // is searched for by root and old path.
    const auto from = std::find_if(from_cache.begin(), from_cache.end(), [&](const auto& held) {
        return held.second.root == move_self.root && held.second.GetEventPath() == old_path;
    });
    MoveWatch(watch, to, sighting.name);
    // The tree is right now, but without the first half there is no cookie to build an event from.
    if (from == from_cache.end())
        return true;
    INotifyEvent moved_to;
    moved_to.wd = to->wd;
    moved_to.mask = IN_MOVED_TO | IN_ISDIR;
    // The cookie of the first half, which ReadEvent has already given out, lets the reader join
    // the two into one move.
    moved_to.cookie = from->second.cookie;
    moved_to.name = sighting.name;
    Translate(to, moved_to);
    LOG_DEBUG(kComponent, "directory rename from '%s' to '%s' before the new parent was watched",
              from->second.GetPath().c_str(), moved_to.GetPath().c_str());
    made_events.push_back(moved_to);
    return true;
}

void INotify::HandleDirMovedFrom(const INotifyEvent& event)
{
    // The kernel gives both halves of a move the same cookie, so the second half finds this one by
    // it.
    from_cache[event.cookie] = event;
}

void INotify::HandleDirMovedTo(const INotifyEvent& event)
{
    const auto from = from_cache.find(event.cookie);
    // No first half is held: the folder came from outside the watched trees and is treated as new.
    if (from == from_cache.end()) {
        HandleDirCreate(event);
        return;
    }
    const INotifyEvent& from_event = from->second;
    // A folder that had no watch (a never-watched name, or one the watch
    // limit kept out) gets no move of its own: it is new where it lands.
    const Watch* const old_parent = FindWatch(from_event.wd);
    // Looked up by name among the old parent's children, since the record names the folder but
    // does not give its own descriptor.
    const bool watched = old_parent != nullptr &&
                         std::any_of(old_parent->child.begin(), old_parent->child.end(), [&](int child) {
                             const Watch* const watch = FindWatch(child);
                             return watch != nullptr && watch->name == from_event.name;
                         });
    if (!watched) {
        // The retry note under the old name is dropped; HandleDirCreate makes a new one if the
        // limit still holds.
        ForgetUnwatched(from_event.wd, from_event.name);
        HandleDirCreate(event);
        return;
    }
    // The tree is left unchanged until IN_MOVE_SELF, which the kernel sends after both halves.
    // Moving the node now would make that event's path differ from this key.
    rename_cache[{from_event.root, from_event.GetEventPath()}] = RenameEvent{from_event, event};
    LOG_DEBUG(kComponent, "directory rename from '%s' to '%s'", from_event.GetPath().c_str(),
              event.GetPath().c_str());
}

void INotify::HandleDirCreate(const INotifyEvent& event)
{
    Watch* const parent = FindWatch(event.wd);
    // The same two rules as in the walks: nothing below a stop-listed folder, and no black-listed
    // name.
    if (parent == nullptr || IsInStopList(parent->name) || IsInBlackList(event.name))
        return;
    const auto it = root_index.find(event.root);
    if (it == root_index.end())
        return;
    Root* const root = it->second.get();
    const std::string path = root->path + event.GetEventPath();
    bool is_new = false;
    Watch* const watch = AddWatchSingle(root, parent, event.name, path, &is_new);
    // Sub-folders made before this watch was in place gave no records, so they are looked for on
    // disk.
    if (watch != nullptr && is_new)
        AddWatchRecursive(root, watch, path);
    ReportUnwatched();
}

void INotify::HandleDirDelete(const INotifyEvent& event)
{
    // A watched folder is taken out by its own IN_DELETE_SELF. One without a watch gets no such
    // record, so its parent's record is what clears the retry note.
    ForgetUnwatched(event.wd, event.name);
}

void INotify::ForgetUnwatched(int parent_wd, const std::string& name)
{
    const auto names = unwatched.find(parent_wd);
    if (names == unwatched.end())
        return;
    names->second.erase(name);
    // An empty set is erased, so unwatched keeps no parent without names.
    if (names->second.empty())
        unwatched.erase(names);
}
