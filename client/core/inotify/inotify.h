#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/core/inotify/inotify-kernel.h"
#include "client/core/inotify/internal/inotify-event.h"

// One inotify instance with a tree of watches per root folder that mirrors
// the folder's directories on the root's device: folders that appear are
// added as they appear, a folder renamed or moved inside the watched trees
// keeps its watches in its new place, and one deleted or moved away loses
// them with everything below. A root is named by the descriptor of its top
// watch.
//
// Folders the user's watch limit (ENOSPC) kept out are remembered, counted
// in one WARNING per walk, and added again by RetryUnwatched.
//
// Not thread-safe: one thread makes every call but Wake and IsValid (the
// instance is made once, by the constructor).
class INotify {
public:
    // mask: the events every watch asks for; kernel: null for the system's
    // calls. A failed inotify_init leaves an instance that reads nothing.
    explicit INotify(uint32_t mask, std::shared_ptr<INotifyKernel> kernel = nullptr);
    // Takes every watch off the kernel and closes the instance.
    ~INotify();
    INotify(const INotify&) = delete;
    INotify& operator=(const INotify&) = delete;

    bool IsValid() const { return instance >= 0; }

    void SetTimeout(const timeval& timeout) { read_timeout = timeout; }
    void SetEventMask(uint32_t mask) { event_mask = mask; }
    // 0: no limit; else walks stop adding once the tree holds that many.
    void SetMaxWatch(size_t max) { max_watch = max; }
    // Absolute paths never watched, matched exactly.
    void SetExceptionList(const std::set<std::string>& paths) { exception_list = paths; }

    // Adds a root with its tree: its id, or -1 (with errno ENOSPC when the
    // user's watch limit refused the root's own watch). A path that is a
    // root already gives its id again.
    int Add(const std::string& path);
    // Adds watches along a path below the root, one per component, without
    // descending further; 0 or -1.
    int Add(int root_id, const std::string& relative_path);
    void Remove(int root_id);

    // 1 with a translated record in `event`, the tree already brought up to
    // date for it; 0 when there is none within the time-out, the read
    // failed, or the record's watch is unknown. A watched folder moved into
    // a folder that had no watch yet gets no IN_MOVED_TO from the kernel:
    // the tree makes that record itself, after the folder's IN_MOVE_SELF.
    int ReadEvent(INotifyEvent& event);
    // Whether the last ReadEvent gave 0 because the kernel had no record
    // left when its wait ended: every record queued before that wait began
    // has been read and given out.
    bool Drained() const { return drained && buffer.size == 0 && made_events.empty(); }
    // Ends a wait of ReadEvent now (it gives 0), so that its caller can see
    // to work queued meanwhile; any thread may call it.
    void Wake();

    size_t WatchCount() const { return all_watch; }
    // Folders the watch limit kept out, each with its subtree.
    size_t UnwatchedCount() const;
    // Tries the watches of those folders again. `added` gets, for each
    // folder now watched with its subtree, its root id and its path below
    // the root. Folders gone meanwhile are forgotten.
    void RetryUnwatched(std::vector<std::pair<int, std::string>>& added);

private:
    struct Watch {
        int wd = -1;
        std::string name;
        Watch* parent = nullptr;
        std::set<int> child;

        bool IsRoot() const { return parent == nullptr; }
    };
    struct Root {
        std::string path;
        dev_t device = 0;
        // Its folders' link counts tell whether they hold sub-folders.
        bool counts_subfolders = false;
        Watch* watch = nullptr;
    };
    struct RenameEvent {
        INotifyEvent from_event;
        INotifyEvent to_event;
    };
    // Where a walk met a folder that the tree holds elsewhere.
    struct Sighting {
        int parent_wd = -1;
        std::string name;
    };
    struct Buffer {
        std::vector<char> data;
        size_t head = 0;
        size_t size = 0;
    };

    static constexpr size_t kBufferSize = 131072;

    Watch* FindWatch(int wd) const;
    Watch* CreateWatch(int wd, const std::string& name, Watch* parent);
    // The folder's watch, or null; `is_new` tells a watch made now from one
    // the tree held already.
    Watch* AddWatchSingle(Root* root, Watch* parent, const std::string& name, const std::string& path,
                          bool* is_new);
    int AddWatchRecursive(Root* root, Watch* parent, const std::string& path);
    // The names of the sub-folders a walk enters; false when path cannot
    // be read.
    bool ListFolders(const std::string& path, std::vector<std::string>& names) const;
    // After records were lost: watches the folders below watch that have
    // none, and puts watched ones met elsewhere where the disk has them.
    void WalkAgain(Root* root, Watch* watch, const std::string& path, std::set<int>& walked);
    // Logs the folders the watch limit kept out since the last call.
    void ReportUnwatched();
    void RemoveTree(Watch* watch);
    void RemoveWatchRecursive(int wd);
    // The folder's path below its root, and that root's top watch.
    std::string RelativePath(const Watch* watch, const Watch** top) const;

    int ReadEventFromFd();
    // 1 with the next record's own fields in `event`, 0 when none is left.
    int ReadEventFromBuffer(INotifyEvent& event);
    void Translate(const Watch* watch, INotifyEvent& event) const;
    void Tune(const INotifyEvent& event);
    void ClearCache();

    void HandleIgnored(const INotifyEvent& event);
    void HandleDeleteSelf(const INotifyEvent& event);
    void HandleOverflow(const INotifyEvent& event);
    void HandleMoveSelf(const INotifyEvent& event);
    void HandleDirMovedFrom(const INotifyEvent& event);
    void HandleDirCreate(const INotifyEvent& event);
    void HandleDirMovedTo(const INotifyEvent& event);
    void HandleDirDelete(const INotifyEvent& event);
    void MoveWatch(Watch* watch, Watch* to, const std::string& name);
    // Takes a moved folder to where a walk met it, with the IN_MOVED_TO the
    // kernel could not send; false when that place is no longer known.
    bool MoveToSighting(Watch* watch, const INotifyEvent& move_self);
    void ForgetUnwatched(int parent_wd, const std::string& name);

    bool IsInStopList(const std::string& name) const;
    bool IsInBlackList(const std::string& name) const;

    std::map<int, std::unique_ptr<Root>> root_index;
    std::map<int, std::unique_ptr<Watch>> watch_index;
    const std::shared_ptr<INotifyKernel> kernel;
    int instance = -1;
    uint32_t event_mask;
    size_t max_watch = 0;
    size_t all_watch = 0;
    timeval read_timeout{1, 0};
    // An eventfd that Wake signals; -1 when none could be made, and then a
    // wait runs to its time-out.
    int wake_fd = -1;
    Buffer buffer;
    // The last read of the instance ended with nothing to read.
    bool drained = false;
    std::map<uint32_t, INotifyEvent> from_cache;
    // By the root and the old path of the folder below it.
    std::map<std::pair<int, std::string>, RenameEvent> rename_cache;
    // By the watch: folders a walk of a new folder met there, moved in
    // before the new folder's watch; their IN_MOVE_SELF takes them there.
    std::map<int, Sighting> sightings;
    // Records the tree made, read before the kernel's.
    std::deque<INotifyEvent> made_events;
    std::set<std::string> exception_list;
    std::vector<std::string> black_list;
    std::vector<std::string> stop_list;
    // By the watch of their parent folder: the names of the folders the
    // watch limit kept out.
    std::map<int, std::set<std::string>> unwatched;
    // Folders kept out in the walk under way.
    size_t walk_unwatched = 0;
};
