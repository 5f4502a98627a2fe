#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "client/eventdb/file-event-db.h"
#include "include/shared-pointer.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "ustring/ustring.h"

// How the permissions of files are synchronised for a session.
enum PermissionMode : int32_t {
    PERM_SYNC_EXEC_BIT_ONLY = 0,
    PERM_SYNC_DOMAIN_ONLY = 1,
    PERM_SYNC_ALL = 2,
};

// "sync-all" and "domain-only", exactly; any other text is the exec bit only.
PermissionMode GetPermissionMode(const ustring& text);

// The sessions the daemon serves. Readers never get a reference into the
// table: every read copies an entry, and a change is a changed copy stored
// back with Set. A copy snapshots the session's attributes and shares its
// five per-session objects (profile set, lists, event database) with the
// table and every other copy, so a reloaded list is seen by every holder at
// once while a stored flag is seen only by copies taken later. A removed
// session's objects live on until the last copy is dropped.
//
// Every operation holds the registry's mutex for its whole run; behind it
// only the reference counters of the copied shared pointers are taken (and,
// when a last copy goes, the destructor of its object). A release does not
// yield: nobody polls the registry, and a yield on every look-up cost each
// worker a trip through the scheduler per file.
class Registry {
public:
    struct Entry {
        Entry() = default;
        // Every field as in a new entry; shared objects are released.
        void clear();

        uint64_t conn_id = 0;
        // Chosen by the desktop client; 0 is not a session.
        uint64_t sess_id = 0;
        uint64_t view_id = 0;
        uint64_t node_id = 0;
        // Seconds since the epoch of the oldest item in the local recycle
        // bin; 0 when unknown.
        uint32_t recycle_time = 0;
        bool recursive = false;
        ustring local_path;
        // The file system and inode of local_path when the session was set
        // up (both 0 when unknown): a folder found there later with another
        // identity is not the session's tree, but one moved in its place or
        // the mount point left by an unmounted file system.
        uint64_t root_device = 0;
        uint64_t root_inode = 0;
        ustring remote_path;
        ustring config_path;
        ustring share_name;
        bool isMSDOS = false;
        bool pause = false;
        bool read_only = false;
        PermissionMode perm_mode = PERM_SYNC_ALL;
        shared_pointer<ProfileSet> server_black_lists;
        shared_pointer<BlackList2> black_list;
        shared_pointer<WhiteListCpp> white_list;
        shared_pointer<FileEventDB> event_db;
        shared_pointer<ForceHashCheckListCpp> force_hash_check_list;
    };

    // A query; an id with all bits set and an empty path match any session.
    struct SearchCriteria {
        static constexpr uint64_t kAny = ~uint64_t{0};

        SearchCriteria() = default;
        void Clear() { *this = SearchCriteria(); }

        uint64_t connection_id = kAny;
        uint64_t view_id = kAny;
        ustring remote_path;
    };

    static Registry& getInstance();

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // 1 with the session copied into out; 0 with out untouched.
    int Find(uint64_t sess_id, Entry& out) const;
    // Copies the session after sess_id in ascending order, wrapping round;
    // the smallest when sess_id is not registered. 1, or 0 (out untouched)
    // for an empty registry.
    int FindNext(uint64_t sess_id, Entry& out) const;
    // Appends every matching session in ascending id after what out holds;
    // the number appended.
    int Find(const SearchCriteria& criteria, std::vector<Entry>& out) const;
    // out holds a copy of every session, in ascending id.
    void GetAll(std::vector<Entry>& out) const;
    // Inserts or replaces the entry under its sess_id.
    void Set(const Entry& entry);
    void Remove(uint64_t sess_id);
    void Clear(uint64_t sess_id);
    void Clear();
    // Records time unless an earlier one is recorded; only entry.sess_id is
    // read.
    void InitRecycleTime(const Entry& entry, uint32_t time);
    // Records time, 0 included; only entry.sess_id is read.
    void UpdateRecycleTime(const Entry& entry, uint32_t time);
    // Field-wise changes of a registered session, made under the mutex so
    // that a concurrent change of another field is never undone; a session
    // that is gone is skipped. 1 when the session was changed, else 0.
    int SetPause(uint64_t sess_id, bool pause);
    int SetReadOnly(uint64_t sess_id, bool read_only);
    int SetRecursive(uint64_t sess_id, bool recursive);
    int SetServerBlackLists(uint64_t sess_id, const shared_pointer<ProfileSet>& lists);
    size_t Size() const;

    void lock() const;
    void unlock() const;

private:
    template <typename Change>
    int Update(uint64_t sess_id, const Change& change);

    std::map<uint64_t, Entry> table;
    mutable std::mutex mutex;
};
