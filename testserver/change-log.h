#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"
#include "testserver/private-folder.h"
#include "testserver/state-file.h"

class ChangeWatch;

// What the server holds for each view (a shared folder as the client sees
// it): its changes, the user's attributes and the server filter profiles
// that apply to it. Each change of a path takes the view's next sync id
// (1, 2, ...) and replaces the path's earlier change, so a pull reports
// every path once, with its latest change. A view's log starts with the
// record of its root folder "/", so every path has the records of all its
// folders. The versions a path's file content went through (sync id ->
// MD4 and size, from each record's "file") are all kept, for downloads of
// the current version and deltas against an older one. Paths are kept exactly as they
// were given, hostile ones too: this is a stand-in a client is tested
// against. Kept in a StateFile (KeepIn), every change is written there
// before another thread can see it, and is on disk before the call that
// made it returns (or its batch ends; a lazy batch leaves that to the
// readers) and before any reader hands it out. Safe to use from every
// connection thread at once.
class ChangeLog {
public:
    // The changes this thread makes while a Batch lives go to the state
    // file as one piece when the outermost one ends, with the notes added
    // to it, so that after a crash either all of them are there or none;
    // no other thread sees them before. The batch takes the log's lock at
    // its first change and keeps it to its end. A batch inside another of
    // the same log is part of it.
    class Batch {
    public:
        // kLazy: the piece is not flushed at the end (the readers of the
        // log flush what they hand out), for one who answers nobody.
        enum Flush { kFlush, kLazy };
        explicit Batch(ChangeLog& log, Flush flush = kFlush);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // An entry of another part's state ({kind: value}) that belongs
        // with these changes, such as how far the journal was applied.
        void Note(PObject entry);

        // Takes the log's lock now rather than at the first change: what
        // this thread reads of the log from here to the batch's end is what
        // its changes apply to, whichever thread changes the log meanwhile
        // (a check of a request's base and the change it allows).
        void Lock();

    private:
        friend class ChangeLog;

        // The outermost batch, which holds the lock and the entries.
        Batch& Outermost() { return m_outer != nullptr ? *m_outer : *this; }

        ChangeLog& m_log;
        const Flush m_flush;
        Batch* m_outer = nullptr;
        // The batch this thread had open before, of another log.
        Batch* m_previous = nullptr;
        std::unique_lock<std::recursive_mutex> m_hold;
        PObject::array_type m_entries;
    };

    // One "pull_event" as the client asks it.
    struct PullQuery {
        uint64_t view_id = 0;
        // Changes newer than this.
        uint64_t sync_id = 0;
        // The folder of the view the client syncs; its changes go out with
        // paths relative to it. "/" (or empty): the whole view, every path as
        // it was given.
        std::string path = "/";
        // False: only the folder's direct children.
        bool recursive = true;
        // The most changes one reply carries (at least 1).
        size_t batch = 1000;
    };

    // One version of a file's content, as its record gave it.
    struct Version {
        uint64_t sync_id = 0;
        std::string md4;
        uint64_t size = 0;
    };
    // One path's latest record in one view.
    struct Entry {
        uint64_t view_id = 0;
        PObject record;
    };

    ChangeLog() = default;
    ~ChangeLog();
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    // Before the state is opened: every change from now on is kept in it,
    // and what it holds ("change", "user" and "profiles" entries) comes
    // back when it is opened, under the same sync ids.
    void KeepIn(StateFile& state);

    // Records a change of one path: record holds the change record's fields
    // ("path", "is_dir", "is_removed", "file", ...), which go out as given;
    // its "sync_id" becomes the view's next sync id, which is returned.
    // The first change of a view other than "/" itself comes after a record
    // of the root folder, {"path": "/", "is_dir": 1}. A file's record whose
    // "file" has a text "hash" adds a version of the path's content: a
    // new version of a file is {"path", "is_dir": 0, "file": {"hash",
    // "size"}, ...} with its content in the ContentStore.
    // Wakes the long polls that watch the view.
    uint64_t Append(uint64_t view_id, PObject record);
    // The same for a record that keeps its own "sync_id", as a path moved
    // with its folder keeps its version: the change is still the view's
    // newest, so a pull of what came since reports it, under that id.
    // Returns the kept id.
    uint64_t AppendKeepingId(uint64_t view_id, PObject record);
    // Sets the user's attributes of the view that a pull reports: each
    // member of attributes ("is_admin", "uid", "group") replaces the one of
    // that name; a null member removes it. Wakes the view's long polls.
    void SetUser(uint64_t view_id, const PObject& attributes);
    // Replaces the view's profiles, in this order: a text is the content of
    // a profile file; any other value is a broken profile, sent by
    // "get_profile" as its element just as it is (an element without
    // "file", say), whose hash is the MD5 of its text form. 0, or -1 with
    // the reason in error (nothing changed). Wakes the view's long polls.
    int SetProfiles(uint64_t view_id, const PObject::array_type& profiles, std::string& error);

    // The members of the "pull_event" reply: "next_sync_id" (the highest
    // sync id the reply covers, or the one asked for when the view has
    // nothing newer), "event_list" (the changes newer than the sync id below
    // the query's folder, oldest first, at most batch; a folder's "max_id" is
    // the highest sync id at or below it, a file's its own, unless the
    // record brought its own), the user's attributes, and "profile_list"
    // ({"hash": the MD5 of each profile file}).
    PObject Pull(const PullQuery& query) const;
    // The "get_profile" elements of the view's profiles, in order:
    // {"file": the file as a binary}, or the broken profile's value.
    PObject::array_type ProfileFiles(uint64_t view_id) const;
    // The view's newest sync id; 0 before its first change.
    uint64_t LastSyncId(uint64_t view_id) const;
    // The path's latest record as a pull sends it, with its "sync_id" and
    // "max_id" (removed ones too): false when the view has none.
    bool Current(uint64_t view_id, const std::string& path, PObject& record) const;
    // The content of the path's version with this sync id: false when that
    // change of the path was no file with a "file"."hash" (or never was).
    bool VersionOf(uint64_t view_id, const std::string& path, uint64_t sync_id, Version& version) const;
    // Every path's latest record that is not removed, by view, then path.
    std::vector<Entry> Tree() const;
    // Every record the path had, each as it was given with its "sync_id"
    // (removed ones and folders too), the newest first; none when the view
    // never had the path.
    std::vector<PObject> History(uint64_t view_id, const std::string& path) const;
    // The latest records, not removed, of the paths right below folder
    // ("/" for the view's root), by path.
    std::vector<PObject> Children(uint64_t view_id, const std::string& folder) const;

private:
    friend class ChangeWatch;

    struct Profile {
        // Empty for a broken profile, which has its element instead.
        std::string path;
        uint64_t size = 0;
        std::string md5;
        PObject element;
    };
    struct View {
        uint64_t last_id = 0;
        // The latest change of each path, and the paths by the place of
        // that change in the log, which is its sync id unless it kept one.
        std::map<std::string, PObject> by_path;
        std::map<uint64_t, std::string> by_id;
        std::map<std::string, uint64_t> place_of;
        // The newest sync id at or below each folder the paths pass through.
        std::map<std::string, uint64_t> subtree_max;
        // Each path's content versions by sync id, old ones kept.
        std::map<std::string, std::map<uint64_t, Version>> versions;
        // Each path's records in the order they came.
        std::map<std::string, std::vector<PObject>> history;
        PObject user;
        std::vector<Profile> profiles;
    };

    // The view, made when missing; m_lock held.
    View& At(uint64_t view_id);
    // Append without the root folder's record and the wake; m_lock held.
    uint64_t Record(View& view, PObject record, bool keep_id);
    // Append and AppendKeepingId: kept in the state, entered, woken.
    uint64_t AppendTo(uint64_t view_id, PObject record, bool keep_id);
    // Append without keeping it and without the wake; m_lock held.
    uint64_t Enter(uint64_t view_id, PObject record, bool keep_id);
    // Applies a "user" entry or SetProfiles's set to the view; m_lock held.
    static void MergeUser(View& view, const PObject& attributes);
    int MakeProfiles(View& view, const PObject::array_type& profiles, std::string& error);
    // Adds the entry to the batch this thread has open on the log.
    void Keep(PObject entry);
    // The entries of a state file, taken back.
    int RestoreChange(const PObject& value, std::string& error);
    int RestoreUser(const PObject& value, std::string& error);
    int RestoreProfiles(const PObject& value, std::string& error);
    // Flushes to disk what a reader is about to hand out.
    void Flush() const;
    // Declared before a reader's lock, it flushes once the lock is gone.
    struct FlushOnReturn {
        const ChangeLog& log;
        ~FlushOnReturn() { log.Flush(); }
    };
    // Tells the watches of the view that it changed; m_lock held.
    void Notify(uint64_t view_id);
    // The reply's form of one record; m_lock held.
    static PObject Outgoing(const View& view, const PObject& record, const std::string& path);

    // Recursive: a batch holds it across the calls its thread makes.
    mutable std::recursive_mutex m_lock;
    StateFile* m_state = nullptr;
    std::map<uint64_t, View> m_views;
    std::set<ChangeWatch*> m_watches;
    // Where the profile files live; made with the first of them.
    PrivateFolder m_profile_dir;
    uint64_t m_profile_files = 0;
};

// A long poll's wait for changes of the views it names, from the moment it
// is made: a descriptor to poll turns readable once one of them changes.
class ChangeWatch {
public:
    struct Subscription {
        uint64_t view_id = 0;
        // The sync id the client has reached in the view.
        uint64_t sync_id = 0;
    };

    // fd() is -1 when no descriptor could be made; the watch then never fires.
    ChangeWatch(ChangeLog& log, const std::vector<Subscription>& subscriptions);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // The subscribed views that had newer changes than their sync id when the
    // watch was made, in subscription order, each once.
    const std::vector<uint64_t>& behind() const { return m_behind; }
    int fd() const { return m_event.get(); }
    // The subscribed views that changed since the watch was made, in
    // subscription order, each once.
    std::vector<uint64_t> Changed() const;

private:
    friend class ChangeLog;

    ChangeLog& m_log;
    std::vector<uint64_t> m_views;
    std::vector<uint64_t> m_behind;
    // Guarded by the log's lock.
    std::set<uint64_t> m_changed;
    DriftvaleApplication::UniqueFd m_event;
};
