/*
 * Checks, holds and persists the server's accounts, shares and session tokens. A change is checked
 * first, then put into its map under m_lock, and written to the state file only after the lock is
 * released, so lookups do not wait for the disk. Restoring runs the other way: the handlers KeepIn
 * registers fill the same maps directly, without writing the entry again. Lookups hand out what
 * they found through the caller's own objects, so nobody holds a reference into a map once the
 * lock is gone.
 */
#include "testserver/account-book.h"

#include <random>

namespace {

using Integer = PObject::integer_type;

// A missing member passes because these numbers are optional; one that is there with another type
// is refused. "uid": "12" therefore fails, while no "uid" at all does not.
bool IsNumberOrAbsent(const PObject& map, const char* key)
{
    return !map.hasMember(key) || map[key].isInteger();
}

} // namespace

// Keeps a pointer to the state and hands it handlers that capture this, so the state must live as
// long as the book writes to it, and the book as long as the state may restore.
void AccountBook::KeepIn(StateFile& state)
{
    m_state = &state;
    state.OnRestore("account", [this](const PObject& value, std::string& error) {
        if (CheckAccount(value, error) != 0) {
            return -1;
        }
        // Takes m_lock itself, so it must be called without it: a std::mutex cannot be locked
        // twice by one thread.
        StoreAccount(value);
        return 0;
    });
    state.OnRestore("share", [this](const PObject& value, std::string& error) {
        // The restored value wraps the share next to its view id, as SetShare wrote it, so the
        // inner part is what gets checked.
        if (CheckShare(value["share"], error) != 0) {
            return -1;
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        m_shares[value["view_id"].asUInt64()] = value["share"];
        return 0;
    });
    state.OnRestore("session", [this](const PObject& value, std::string&) {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_sessions[value["token"].asString().str()] = value["user"].asString().str();
        return 0;
    });
}

// The map check comes first, since the members are looked up only in a map. An empty name is
// refused because the name is the key in m_accounts; an empty password passes.
int AccountBook::CheckAccount(const PObject& account, std::string& error)
{
    if (!account.isMap() || !account["name"].isString() || account["name"].asString().empty() ||
        !account["password"].isString()) {
        error = "an account needs a \"name\" and a \"password\" text";
        return -1;
    }
    if (!IsNumberOrAbsent(account, "uid") || !IsNumberOrAbsent(account, "gid") ||
        !IsNumberOrAbsent(account, "is_admin")) {
        error = "an account's \"uid\", \"gid\" and \"is_admin\" are numbers";
        return -1;
    }
    return 0;
}

// Checks types only. A privilege text is not compared with the known ones, so "Read-Only" is
// accepted here and simply fails to match later, when a request is served.
int AccountBook::CheckShare(const PObject& share, std::string& error)
{
    if (!share.isMap() || !share["name"].isString()) {
        error = "a share needs a \"name\" text";
        return -1;
    }
    if (share.hasMember("privilege")) {
        if (!share["privilege"].isMap()) {
            error = "a share's \"privilege\" maps user names to texts";
            return -1;
        }
        for (const auto& member : share["privilege"].asMap()) {
            if (!member.second.isString()) {
                error = "a share's \"privilege\" maps user names to texts";
                return -1;
            }
        }
    }
    for (const char* key : {"node_id", "is_encryption", "is_mounted", "version", "share_priv_disabled"}) {
        if (!IsNumberOrAbsent(share, key)) {
            error = std::string("a share's \"") + key + "\" is a number";
            return -1;
        }
    }
    return 0;
}

// Replaces the account of that name as a whole, merging nothing from the old one. The account is
// built before the lock is taken, which leaves just the map assignment under it.
void AccountBook::StoreAccount(const PObject& given)
{
    Account account;
    account.name = given["name"].asString().str();
    account.password = given["password"].asString().str();
    account.uid = given["uid"].asUInt32();
    account.gid = given["gid"].asUInt32();
    account.is_admin = given["is_admin"].asBool();
    const std::lock_guard<std::mutex> hold(m_lock);
    m_accounts[account.name] = account;
}

// Without an open state the entry is dropped and the change lives in memory alone. Callers must
// have let go of m_lock by now, as Sync may take as long as the disk does.
void AccountBook::Keep(PObject entry)
{
    if (m_state != nullptr && m_state->IsOpen()) {
        m_state->Sync(m_state->Write({std::move(entry)}));
    }
}

int AccountBook::SetAccount(const PObject& account, std::string& error)
{
    if (CheckAccount(account, error) != 0) {
        return -1;
    }
    // The entry is built field by field rather than copied, so members the book does not know stay
    // out of the file, and the ids are written as the 32-bit values StoreAccount holds.
    PObject entry;
    PObject& kept = entry["account"];
    kept["name"] = account["name"];
    kept["password"] = account["password"];
    kept["uid"] = static_cast<Integer>(account["uid"].asUInt32());
    kept["gid"] = static_cast<Integer>(account["gid"].asUInt32());
    kept["is_admin"] = static_cast<Integer>(account["is_admin"].asBool() ? 1 : 0);
    StoreAccount(account);
    Keep(std::move(entry));
    return 0;
}

int AccountBook::SetShare(uint64_t view_id, const PObject& share, std::string& error)
{
    if (CheckShare(share, error) != 0) {
        return -1;
    }
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // Unlike an account, a share is kept whole, including members CheckShare never looks at.
        m_shares[view_id] = share;
    }
    PObject entry;
    // The view id is the map's key and no part of the share, so it is written beside it for the
    // restore to find.
    entry["share"]["view_id"] = static_cast<Integer>(view_id);
    entry["share"]["share"] = share;
    Keep(std::move(entry));
    return 0;
}

std::string AccountBook::IssueSession(const std::string& user)
{
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) {
        // One hex digit per draw, from its low four bits: 0x2b & 0x0f is 11, which gives 'b'. The
        // 32 digits carry 128 bits.
        token += kHex[random() & 0x0f];
    }
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_sessions[token] = user;
    }
    PObject entry;
    entry["session"]["token"] = ustring(token);
    entry["session"]["user"] = ustring(user);
    Keep(std::move(entry));
    return token;
}

// On a miss account stays as the caller passed it.
bool AccountBook::FindAccount(const std::string& name, Account& account) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_accounts.find(name);
    if (found == m_accounts.end()) {
        return false;
    }
    account = found->second;
    return true;
}

// On a miss user is left untouched; Authenticate relies on that to keep an unknown caller's name
// empty.
bool AccountBook::SessionUser(const std::string& token, std::string& user) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end()) {
        return false;
    }
    user = found->second;
    return true;
}

std::vector<AccountBook::Share> AccountBook::Shares() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Share> shares;
    // The map is ordered by its key, so the shares come out by ascending view id.
    for (const auto& entry : m_shares) {
        shares.push_back(Share{entry.first, entry.second});
    }
    return shares;
}

bool AccountBook::FindShare(uint64_t view_id, PObject& share) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_shares.find(view_id);
    if (found == m_shares.end()) {
        return false;
    }
    share = found->second;
    return true;
}
