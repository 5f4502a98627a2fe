/*
 * Keeps a numbered log of records for each view in memory and answers queries from it. A change
 * opens a Batch, takes the log's lock through it, updates the view, notes an entry for the state
 * and wakes the watches on that view; the outermost Batch writes the noted entries as one piece
 * when it ends. Restoring a state runs the same Enter, MergeUser and MakeProfiles, but notes
 * nothing and wakes no one. Readers copy their answer out under the same lock. KeepIn has to come
 * before the state is read back, or its entries find no handler.
 */
#include "testserver/change-log.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/log/logger.h"
#include "lib/util/hash-md5.h"
#include "testserver/server-log.h"

namespace {

// The key a record is kept under: its path as given; a record without a
// text "path" is kept under the empty one.
std::string PathOf(const PObject& record)
{
    const PObject& path = record["path"];
    return path.isString() ? path.asString().str() : std::string();
}

// The folder itself, then each folder above it, up to "/" for an absolute
// path (and to its first component for one that is not).
std::vector<std::string> SelfAndAncestors(const std::string& path)
{
    // "/docs/a.txt" gives "/docs/a.txt", "/docs", "/"; "a/b" gives "a/b", "a".
    std::vector<std::string> out{path};
    std::string at = path;
    for (size_t slash = at.rfind('/'); slash != std::string::npos; slash = at.rfind('/')) {
        const std::string parent = slash == 0 ? "/" : at.substr(0, slash);
        // "/" comes out as its own parent; without this stop the loop would push it forever.
        if (parent == at) {
            break;
        }
        out.push_back(parent);
        at = parent;
    }
    return out;
}

// The path relative to base (a folder without a trailing "/"), or false
// when it is not at or below it. Below "/" every path is, as given.
bool Relative(const std::string& base, const std::string& path, std::string& relative)
{
    // The root needs its own case: the test further down wants a "/" right after the base, and in
    // "/docs" the character after "/" is "d".
    if (base == "/") {
        relative = path;
        return true;
    }
    if (path == base) {
        relative = "/";
        return true;
    }
    // The "/" after the base keeps siblings out: for "/docs", "/docs/a.txt" gives "/a.txt", while
    // "/docs2/a.txt" has "2" at that place and is refused.
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
        relative = path.substr(base.size());
        return true;
    }
    return false;
}

// Takes what Relative returns: "/a.txt" is a direct child, "/sub/a.txt" is not, and neither is
// "/", the base itself. A pull that is not recursive therefore leaves out the record of the folder
// it asks for.
bool IsDirectChild(const std::string& relative)
{
    return relative.size() > 1 && relative[0] == '/' && relative.find('/', 1) == std::string::npos;
}

// Creates the file and writes all of content, going on after short or interrupted writes. O_EXCL
// makes an existing file a failure, so the caller must pick an unused name. Empty content skips
// the loop and still leaves an empty file.
int WriteWhole(const std::string& path, const std::string& content, std::string& error)
{
    const DriftvaleApplication::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    size_t done = 0;
    while (fd && done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!fd || done < content.size()) {
        // The reason is composed before the unlink, which may change errno.
        error = "cannot write the profile file " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return -1;
    }
    return 0;
}

// The batch this thread has open, on whichever log.
thread_local ChangeLog::Batch* t_batch = nullptr;

// Builds {kind: {"view_id": ..., name: value}}. The kind must be one that KeepIn registers, and
// the name the member its Restore method reads.
PObject StateEntry(const char* kind, uint64_t view_id, const char* name, const PObject& value)
{
    PObject entry;
    PObject& body = entry[kind];
    body["view_id"] = static_cast<PObject::integer_type>(view_id);
    body[name] = value;
    return entry;
}

} // namespace

// A batch opened inside another one of the same log only points to the outermost and leaves
// t_batch alone. Otherwise it becomes the thread's current batch, with a lock that is not yet
// taken: Lock does that.
ChangeLog::Batch::Batch(ChangeLog& log, Flush flush) : m_log(log), m_flush(flush), m_previous(t_batch)
{
    if (t_batch != nullptr && &t_batch->m_log == &log) {
        m_outer = &t_batch->Outermost();
    } else {
        m_hold = std::unique_lock<std::recursive_mutex>(log.m_lock, std::defer_lock);
        t_batch = this;
    }
}

// A nested batch ends without effect; its entries are already with the outermost one, which writes
// them all together.
ChangeLog::Batch::~Batch()
{
    if (m_outer != nullptr) {
        return;
    }
    // Written while the lock is held: the pieces of changes go to the file
    // in the order of their sync ids.
    const uint64_t piece =
        m_log.m_state != nullptr && !m_entries.empty() ? m_log.m_state->Write(m_entries) : 0;
    t_batch = m_previous;
    if (m_hold.owns_lock()) {
        m_hold.unlock();
    }
    // Synced only after the lock is released, so other threads can use the log meanwhile. A piece
    // of 0 means nothing was written.
    if (piece != 0 && m_flush == kFlush) {
        m_log.m_state->Sync(piece);
    }
}

// Takes the log's lock once for the outermost batch, which holds it until it ends, even when a
// nested batch asked for it. The check is needed because locking a unique_lock that already owns
// its mutex throws.
void ChangeLog::Batch::Lock()
{
    Batch& outer = Outermost();
    if (!outer.m_hold.owns_lock()) {
        outer.m_hold.lock();
    }
}

// Gathered in the outermost batch, so that changes made by several nested calls reach the state as
// one piece.
void ChangeLog::Batch::Note(PObject entry)
{
    Outermost().m_entries.push_back(std::move(entry));
}

ChangeLog::~ChangeLog() = default;

// The handlers capture this log and m_state points to the state, so each must stay alive while the
// other may still use it.
void ChangeLog::KeepIn(StateFile& state)
{
    m_state = &state;
    state.OnRestore("change",
                    [this](const PObject& value, std::string& error) { return RestoreChange(value, error); });
    state.OnRestore("user",
                    [this](const PObject& value, std::string& error) { return RestoreUser(value, error); });
    state.OnRestore("profiles", [this](const PObject& value, std::string& error) {
        return RestoreProfiles(value, error);
    });
}

void ChangeLog::Keep(PObject entry)
{
    // Every change is made inside a batch of this log.
    t_batch->Note(std::move(entry));
}

// Syncs everything written so far, by whichever thread. Without a state there is nothing to do.
void ChangeLog::Flush() const
{
    if (m_state != nullptr) {
        m_state->Sync(m_state->Written());
    }
}

int ChangeLog::RestoreChange(const PObject& value, std::string& error)
{
    if (!value["record"].isMap()) {
        error = "a change that is no record";
        return -1;
    }
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Enter and not AppendTo: the entry is already in the state and must not be noted a second
    // time.
    Enter(value["view_id"].asUInt64(), value["record"], value["keep_id"].asBool());
    return 0;
}

int ChangeLog::RestoreUser(const PObject& value, std::string&)
{
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    MergeUser(At(value["view_id"].asUInt64()), value["user"]);
    return 0;
}

int ChangeLog::RestoreProfiles(const PObject& value, std::string& error)
{
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    return MakeProfiles(At(value["view_id"].asUInt64()), value["profiles"].asArray(), error);
}

// Makes the view on first use. The query methods look it up with find instead, so asking for an
// unknown view does not create it.
ChangeLog::View& ChangeLog::At(uint64_t view_id)
{
    return m_views[view_id];
}

// The caller holds m_lock, which guards the set of watches and what each one has collected.
void ChangeLog::Notify(uint64_t view_id)
{
    const uint64_t one = 1;
    for (ChangeWatch* watch : m_watches) {
        if (std::find(watch->m_views.begin(), watch->m_views.end(), view_id) == watch->m_views.end()) {
            continue;
        }
        // Marked even when the watch has no eventfd, so Changed still reports the view once the
        // wait has run out.
        watch->m_changed.insert(view_id);
        if (watch->fd() >= 0 && ::write(watch->fd(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
            LOG_WARNING(kServerLog, "cannot wake a long poll: %s", std::strerror(errno));
        }
    }
}

// Tells two numbers apart: place is the record's position in the log and grows by one each time,
// id is the sync_id the record shows. They differ only with keep_id: at last_id 4, a record kept
// with sync_id 2 takes place 5 and still shows 2.
uint64_t ChangeLog::Record(View& view, PObject record, bool keep_id)
{
    const std::string path = PathOf(record);
    const uint64_t place = ++view.last_id;
    const uint64_t id = keep_id ? record["sync_id"].asUInt64() : place;
    record["sync_id"] = static_cast<PObject::integer_type>(id);
    const auto earlier = view.place_of.find(path);
    if (earlier != view.place_of.end()) {
        // A path stays in by_id only at its newest place, so a pull sends it once, in its latest
        // form. The earlier records remain in history.
        view.by_id.erase(earlier->second);
    }
    view.by_id[place] = path;
    view.place_of[path] = place;
    for (const std::string& folder : SelfAndAncestors(path)) {
        uint64_t& newest = view.subtree_max[folder];
        // The maximum matters for kept ids, which can be lower than one already seen below the
        // folder.
        newest = std::max(newest, id);
    }
    // Read through a const reference, since the non-const [] can add the member it is asked for.
    const PObject& given = record;
    const PObject& file = given["file"];
    // Only files with a hash make a version; folders and removals do not. Versions of earlier ids
    // stay available after the path changes or is removed.
    if (!given["is_dir"].asBool() && !given["is_removed"].asBool() && file["hash"].isString()) {
        view.versions[path][id] = Version{id, file["hash"].asString().str(), file["size"].asUInt64()};
    }
    view.history[path].push_back(record);
    // Moved last, as given and file refer to this record and history takes its copy first.
    view.by_path[path] = std::move(record);
    return id;
}

uint64_t ChangeLog::AppendTo(uint64_t view_id, PObject record, bool keep_id)
{
    Batch batch(*this);
    batch.Lock();
    // Kept as it was given: the same call on the state taken back gives
    // the same records under the same ids, however the log numbers them.
    PObject entry = StateEntry("change", view_id, "record", record);
    entry["change"]["keep_id"] = static_cast<PObject::integer_type>(keep_id ? 1 : 0);
    Keep(std::move(entry));
    const uint64_t id = Enter(view_id, std::move(record), keep_id);
    Notify(view_id);
    return id;
}

// A new view gets a record for "/" ahead of its first other record, so a first change to "/docs"
// takes place 2. The root is not noted in the state: replaying that first change makes it again.
uint64_t ChangeLog::Enter(uint64_t view_id, PObject record, bool keep_id)
{
    View& view = At(view_id);
    if (view.last_id == 0 && PathOf(record) != "/") {
        PObject root;
        root["path"] = "/";
        root["is_dir"] = static_cast<PObject::integer_type>(1);
        Record(view, std::move(root), false);
    }
    return Record(view, std::move(record), keep_id);
}

uint64_t ChangeLog::Append(uint64_t view_id, PObject record)
{
    return AppendTo(view_id, std::move(record), false);
}

uint64_t ChangeLog::AppendKeepingId(uint64_t view_id, PObject record)
{
    return AppendTo(view_id, std::move(record), true);
}

void ChangeLog::MergeUser(View& view, const PObject& attributes)
{
    PObject& user = view.user;
    for (const auto& member : attributes.asMap()) {
        if (member.second.isNull()) {
            user.asMap().erase(member.first);
        } else {
            user[member.first] = member.second;
        }
    }
}

// The attributes are noted as given, nulls included, so that a restore repeats the removals too.
// No sync id is used up: a watch already registered is woken, but one made later does not count
// the view as behind because of this.
void ChangeLog::SetUser(uint64_t view_id, const PObject& attributes)
{
    Batch batch(*this);
    batch.Lock();
    MergeUser(At(view_id), attributes);
    Keep(StateEntry("user", view_id, "user", attributes));
    Notify(view_id);
}

// The new set is built aside and swapped in at the end, so a failure leaves the view's profiles as
// they were.
int ChangeLog::MakeProfiles(View& view, const PObject::array_type& profiles, std::string& error)
{
    // A "get_profile" may still be sending the files of the set replaced:
    // they stay until the server stops.
    std::vector<Profile> made;
    for (const PObject& given : profiles) {
        Profile profile;
        // Kept without a path; the empty path is how ProfileFiles later knows to send the element
        // itself.
        if (!given.isString()) {
            profile.element = given;
            profile.md5 = HashMD5(given.toString().str());
            made.push_back(profile);
            continue;
        }
        if (m_profile_dir.path().empty() && m_profile_dir.Make("driftvale-testserver-profiles", error) != 0) {
            return -1;
        }
        const std::string content = given.asString().str();
        // One counter serves all views and is never reset, so no name comes up twice, as the
        // exclusive create in WriteWhole requires.
        profile.path = m_profile_dir.path() + "/" + std::to_string(++m_profile_files);
        if (WriteWhole(profile.path, content, error) != 0) {
            return -1;
        }
        profile.size = content.size();
        profile.md5 = HashMD5(content);
        made.push_back(profile);
    }
    view.profiles.swap(made);
    return 0;
}

int ChangeLog::SetProfiles(uint64_t view_id, const PObject::array_type& profiles, std::string& error)
{
    Batch batch(*this);
    batch.Lock();
    if (MakeProfiles(At(view_id), profiles, error) != 0) {
        return -1;
    }
    PObject given;
    given.asArray() = profiles;
    // Noted only once the profiles were made; a refused set never reaches the state.
    Keep(StateEntry("profiles", view_id, "profiles", given));
    Notify(view_id);
    return 0;
}

// Adds "max_id" unless the record brings its own: for a folder the highest id at or below it,
// otherwise the record's own id. With "/docs" at 3 and "/docs/a.txt" at 9, "/docs" goes out with
// 9. The lookup uses the stored path, as the path argument may be relative to a pull's base.
PObject ChangeLog::Outgoing(const View& view, const PObject& record, const std::string& path)
{
    PObject out = record;
    if (!out.hasMember("max_id")) {
        const uint64_t own = record["sync_id"].asUInt64();
        const auto below = view.subtree_max.find(PathOf(record));
        out["max_id"] = static_cast<PObject::integer_type>(
            record["is_dir"].asBool() && below != view.subtree_max.end() ? below->second : own);
    }
    if (record.hasMember("path")) {
        out["path"] = path;
    }
    return out;
}

// An unknown view gives empty lists and the caller's own sync_id back.
PObject ChangeLog::Pull(const PullQuery& query) const
{
    std::string base = query.path;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base.empty()) {
        base = "/";
    }
    // A batch of 0 would never equal the number of events and so would mean no limit; it counts as
    // 1.
    const size_t batch = std::max<size_t>(1, query.batch);

    PObject reply;
    PObject::array_type& events = reply["event_list"].asArray();
    PObject::array_type& profiles = reply["profile_list"].asArray();
    uint64_t next = query.sync_id;
    // Declared ahead of the lock guard and so destroyed after it, once the lock is released. The
    // other readers keep this order too.
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_views.find(query.view_id);
    if (found != m_views.end()) {
        const View& view = found->second;
        bool full = false;
        for (auto it = view.by_id.upper_bound(query.sync_id); it != view.by_id.end() && !full; ++it) {
            std::string relative;
            if (!Relative(base, it->second, relative) || (!query.recursive && !IsDirectChild(relative))) {
                continue;
            }
            events.push_back(Outgoing(view, view.by_path.at(it->second), relative));
            full = events.size() == batch;
            // A full reply ends at the place of its last event, where the next pull goes on. With
            // batch 2 and matches at 3, 5 and 8, the first reply says 5 and the second sends 8.
            if (full) {
                next = it->first;
            }
        }
        if (!full) {
            // Everything up to last_id was looked at, so records outside the base are skipped for
            // good. The maximum keeps a caller that is already past last_id from being sent back.
            next = std::max(next, view.last_id);
        }
        for (const auto& member : view.user.asMap()) {
            reply[member.first] = member.second;
        }
        for (const Profile& profile : view.profiles) {
            PObject element;
            element["hash"] = profile.md5;
            profiles.push_back(element);
        }
    }
    // Set after the user attributes, so one of the same name cannot replace it.
    reply["next_sync_id"] = static_cast<PObject::integer_type>(next);
    return reply;
}

PObject::array_type ChangeLog::ProfileFiles(uint64_t view_id) const
{
    PObject::array_type files;
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_views.find(view_id);
    if (found == m_views.end()) {
        return files;
    }
    for (const Profile& profile : found->second.profiles) {
        if (profile.path.empty()) {
            files.push_back(profile.element);
            continue;
        }
        // Only the path and length are handed out, so the file has to outlast this call and the
        // lock.
        PObject::binary_type binary;
        binary.path = profile.path;
        binary.length = profile.size;
        PObject element;
        element["file"] = binary;
        files.push_back(element);
    }
    return files;
}

// The last place given out, or 0 for an unknown view; with kept ids it can differ from the sync_id
// of the newest record.
uint64_t ChangeLog::LastSyncId(uint64_t view_id) const
{
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_views.find(view_id);
    return found == m_views.end() ? 0 : found->second.last_id;
}

// A removed path is still found, with its removal record, so the caller has to look at
// "is_removed". On false, record is left as it was.
bool ChangeLog::Current(uint64_t view_id, const std::string& path, PObject& record) const
{
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto view = m_views.find(view_id);
    if (view == m_views.end()) {
        return false;
    }
    const auto found = view->second.by_path.find(path);
    if (found == view->second.by_path.end()) {
        return false;
    }
    record = Outgoing(view->second, found->second, path);
    return true;
}

// Looked up by the exact sync_id the record shows, not by its place in the log.
bool ChangeLog::VersionOf(uint64_t view_id, const std::string& path, uint64_t sync_id, Version& version) const
{
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto view = m_views.find(view_id);
    if (view == m_views.end()) {
        return false;
    }
    const auto versions = view->second.versions.find(path);
    if (versions == view->second.versions.end()) {
        return false;
    }
    const auto found = versions->second.find(sync_id);
    if (found == versions->second.end()) {
        return false;
    }
    version = found->second;
    return true;
}

// Gives the records as stored, view by view, without the "max_id" that Outgoing adds.
std::vector<ChangeLog::Entry> ChangeLog::Tree() const
{
    std::vector<Entry> tree;
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& view : m_views) {
        for (const auto& path : view.second.by_path) {
            if (!path.second["is_removed"].asBool()) {
                tree.push_back(Entry{view.first, path.second});
            }
        }
    }
    return tree;
}

ChangeWatch::ChangeWatch(ChangeLog& log, const std::vector<Subscription>& subscriptions)
    : m_log(log), m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_event) {
        LOG_WARNING(kServerLog, "eventfd: %s; a long poll waits out its time", std::strerror(errno));
    }
    // One hold covers both the comparison with last_id and the registration. A change made before
    // it shows in m_behind, one made after it comes through Notify, and none falls between.
    const std::lock_guard<std::recursive_mutex> hold(m_log.m_lock);
    for (const Subscription& s : subscriptions) {
        if (std::find(m_views.begin(), m_views.end(), s.view_id) == m_views.end()) {
            m_views.push_back(s.view_id);
        }
        const auto view = m_log.m_views.find(s.view_id);
        // Behind means the log has moved past the subscriber: sync_id 5 against last_id 8. A view
        // that does not exist yet is not behind, but is still watched.
        if (view != m_log.m_views.end() && view->second.last_id > s.sync_id &&
            std::find(m_behind.begin(), m_behind.end(), s.view_id) == m_behind.end()) {
            m_behind.push_back(s.view_id);
        }
    }
    m_log.m_watches.insert(this);
}

// Waits for the lock, so a Notify in progress is done with this watch before it goes away. The log
// must outlive its watches.
ChangeWatch::~ChangeWatch()
{
    const std::lock_guard<std::recursive_mutex> hold(m_log.m_lock);
    m_log.m_watches.erase(this);
}

// Lists the views in the order of the subscriptions. Nothing is cleared, so a second call reports
// them again.
std::vector<uint64_t> ChangeWatch::Changed() const
{
    std::vector<uint64_t> changed;
    const std::lock_guard<std::recursive_mutex> hold(m_log.m_lock);
    for (const uint64_t view : m_views) {
        if (m_changed.count(view) != 0) {
            changed.push_back(view);
        }
    }
    return changed;
}

// Newest first, removals included.
std::vector<PObject> ChangeLog::History(uint64_t view_id, const std::string& path) const
{
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto view = m_views.find(view_id);
    if (view == m_views.end()) {
        return {};
    }
    const auto found = view->second.history.find(path);
    if (found == view->second.history.end()) {
        return {};
    }
    return std::vector<PObject>(found->second.rbegin(), found->second.rend());
}

// The folder comes without a trailing "/", since one is added here; an empty one means the root.
std::vector<PObject> ChangeLog::Children(uint64_t view_id, const std::string& folder) const
{
    const FlushOnReturn flush{*this};
    const std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<PObject> children;
    const auto view = m_views.find(view_id);
    if (view == m_views.end()) {
        return children;
    }
    const std::string prefix = folder == "/" || folder.empty() ? "/" : folder + "/";
    const std::map<std::string, PObject>& paths = view->second.by_path;
    // Paths with the same prefix lie together in the sorted map, so the scan starts at the first
    // and stops at the first that differs.
    for (auto i = paths.lower_bound(prefix);
         i != paths.end() && i->first.compare(0, prefix.size(), prefix) == 0; ++i) {
        const std::string rest = i->first.substr(prefix.size());
        const PObject& record = i->second;
        // For "/docs", "/docs/a.txt" leaves "a.txt" and is taken, while "/docs/sub/b.txt" leaves
        // "sub/b.txt" and is not. The rest is empty for "/" itself when the root is listed.
        if (!rest.empty() && rest.find('/') == std::string::npos && !record["is_removed"].asBool()) {
            children.push_back(record);
        }
    }
    return children;
}
