#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/pobject.h"
#include "testserver/state-file.h"

// The server's accounts, shares and the session tokens its "auth" gave
// out: who may log in with which password, which shares there are and
// each user's privilege in them. Kept in a StateFile (KeepIn), every change
// is on disk before the call that made it returns, so a restarted server
// knows the tokens it issued. Safe to use from every thread at once.
class AccountBook {
public:
    struct Account {
        std::string name;
        std::string password;
        uint32_t uid = 0;
        uint32_t gid = 0;
        bool is_admin = false;
    };
    // A share as given: "name", optional "node_id", "privilege" (user name
    // -> text such as "read-write"), "is_encryption", "is_mounted",
    // "version", "share_priv_disabled".
    struct Share {
        uint64_t view_id = 0;
        PObject share;
    };

    AccountBook() = default;
    AccountBook(const AccountBook&) = delete;
    AccountBook& operator=(const AccountBook&) = delete;

    // Before the state is opened: what it holds comes back when it is.
    void KeepIn(StateFile& state);

    // Adds or replaces the account of account["name"]: 0, or -1 with the
    // reason in error (a member missing or of the wrong kind).
    int SetAccount(const PObject& account, std::string& error);
    // Adds or replaces the share of the view: 0, or -1 with the reason.
    int SetShare(uint64_t view_id, const PObject& share, std::string& error);
    // A new session token of the user.
    std::string IssueSession(const std::string& user);

    bool FindAccount(const std::string& name, Account& account) const;
    // Whether the token was issued, and to whom.
    bool SessionUser(const std::string& token, std::string& user) const;
    // Every share, by view id.
    std::vector<Share> Shares() const;
    bool FindShare(uint64_t view_id, PObject& share) const;

private:
    // Writes the entry to the state (when kept) and waits for the disk.
    void Keep(PObject entry);
    // An account checked by CheckAccount, without keeping it.
    void StoreAccount(const PObject& account);
    static int CheckAccount(const PObject& account, std::string& error);
    static int CheckShare(const PObject& share, std::string& error);

    StateFile* m_state = nullptr;
    mutable std::mutex m_lock;
    std::map<std::string, Account> m_accounts;
    std::map<uint64_t, PObject> m_shares;
    std::map<std::string, std::string> m_sessions;
};
