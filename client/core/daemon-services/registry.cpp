/*
 * Keeps the session table behind one mutex and answers look-ups with copies. Methods that touch
 * the table take the mutex through a scoped Hold, and the setters of single fields go through the
 * private Update template, which finds the row and changes it in place. The mutex is not
 * recursive, so code running under a Hold, including a change passed to Update, must not call
 * another locking method of the same registry.
 */
#include "client/core/daemon-services/registry.h"

PermissionMode GetPermissionMode(const ustring& text)
{
    if (text == "sync-all")
        return PERM_SYNC_ALL;
    if (text == "domain-only")
        return PERM_SYNC_DOMAIN_ONLY;
    return PERM_SYNC_EXEC_BIT_ONLY;
}

// Assigning a new Entry takes the defaults from the class itself, so a field added later is reset
// without a change here.
void Registry::Entry::clear()
{
    *this = Entry();
}

namespace {

// The registry's mutex for a scope.
class Hold {
public:
    explicit Hold(const Registry& registry) : m_registry(registry) { m_registry.lock(); }
    ~Hold() { m_registry.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    const Registry& m_registry;
};

} // namespace

Registry& Registry::getInstance()
{
    static Registry instance;
    return instance;
}

void Registry::lock() const
{
    mutex.lock();
}

void Registry::unlock() const
{
    mutex.unlock();
}

int Registry::Find(uint64_t sess_id, Entry& out) const
{
    const Hold hold(*this);
    const auto it = table.find(sess_id);
    if (it == table.end())
        return 0;
    // Copied while the mutex is held, because another thread may erase or replace the row as soon
    // as it is released.
    out = it->second;
    return 1;
}

int Registry::FindNext(uint64_t sess_id, Entry& out) const
{
    const Hold hold(*this);
    if (table.empty())
        return 0;
    // With sessions 3, 5 and 9, asking after 5 gives 9 and asking after 9 wraps to 3. An
    // unregistered 4 also gives 3, not 5, so a caller whose session was removed midway starts the
    // round again.
    auto it = table.find(sess_id);
    if (it == table.end()) {
        it = table.begin();
    } else if (++it == table.end()) {
        it = table.begin();
    }
    out = it->second;
    return 1;
}

int Registry::Find(const SearchCriteria& criteria, std::vector<Entry>& out) const
{
    const Hold hold(*this);
    int added = 0;
    // The criteria that are set must all match, so a connection id together with a path narrows
    // the result.
    for (const auto& [id, entry] : table) {
        if (criteria.connection_id != SearchCriteria::kAny && criteria.connection_id != entry.conn_id)
            continue;
        if (criteria.view_id != SearchCriteria::kAny && criteria.view_id != entry.view_id)
            continue;
        if (!criteria.remote_path.empty() && criteria.remote_path != entry.remote_path)
            continue;
        out.push_back(entry);
        ++added;
    }
    return added;
}

void Registry::GetAll(std::vector<Entry>& out) const
{
    const Hold hold(*this);
    out.clear();
    for (const auto& [id, entry] : table)
        out.push_back(entry);
}

void Registry::Set(const Entry& entry)
{
    const Hold hold(*this);
    table[entry.sess_id] = entry;
}

void Registry::Remove(uint64_t sess_id)
{
    const Hold hold(*this);
    table.erase(sess_id);
}

void Registry::Clear(uint64_t sess_id)
{
    // No Hold here: Remove locks for itself, and locking a std::mutex twice on one thread is
    // undefined.
    Remove(sess_id);
}

void Registry::Clear()
{
    const Hold hold(*this);
    table.clear();
}

void Registry::InitRecycleTime(const Entry& entry, uint32_t time)
{
    const Hold hold(*this);
    const auto it = table.find(entry.sess_id);
    // A stored 0 means unknown and gives way to the new time. Otherwise the smaller wins: with 500
    // stored, 300 replaces it and 800 is ignored.
    if (it != table.end() && (it->second.recycle_time == 0 || it->second.recycle_time > time))
        it->second.recycle_time = time;
}

void Registry::UpdateRecycleTime(const Entry& entry, uint32_t time)
{
    const Hold hold(*this);
    const auto it = table.find(entry.sess_id);
    if (it != table.end())
        it->second.recycle_time = time;
}

// The template can live in this source file because it is private and its callers are the setters
// below.
template <typename Change>
int Registry::Update(uint64_t sess_id, const Change& change)
{
    const Hold hold(*this);
    const auto it = table.find(sess_id);
    if (it == table.end())
        return 0;
    change(it->second);
    return 1;
}

int Registry::SetPause(uint64_t sess_id, bool pause)
{
    return Update(sess_id, [pause](Entry& e) { e.pause = pause; });
}

int Registry::SetReadOnly(uint64_t sess_id, bool read_only)
{
    return Update(sess_id, [read_only](Entry& e) { e.read_only = read_only; });
}

int Registry::SetRecursive(uint64_t sess_id, bool recursive)
{
    return Update(sess_id, [recursive](Entry& e) { e.recursive = recursive; });
}

int Registry::SetServerBlackLists(uint64_t sess_id, const shared_pointer<ProfileSet>& lists)
{
    // The replaced set is released after the hold, so a last copy's
    // destructor never runs under the registry's mutex.
    shared_pointer<ProfileSet> replaced;
    return Update(sess_id, [&](Entry& e) {
        // Taking this second reference first means the assignment on the next line cannot drop the
        // old set's last one.
        replaced = e.server_black_lists;
        e.server_black_lists = lists;
    });
}

size_t Registry::Size() const
{
    const Hold hold(*this);
    return table.size();
}
