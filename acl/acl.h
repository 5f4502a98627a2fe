#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "acl/acl-rule.h"
#include "ustring/ustring.h"

namespace ACL_API {

// The ACLs (or the Unix ownership and mode) of an item and of each of its
// ancestors up to the share root, and what they let a user do with the item.
// Log lines go to the component "acl_debug".
class ACL {
public:
    struct UnixPerm {
        uint32_t uid = 0;
        uint32_t gid = 0;
        // One hexadecimal digit per class (0x700 owner, 0x70 group, 0x7
        // others), each 4 read, 2 write, 1 execute: 0x755, not octal 0755.
        uint32_t unix_mode = 0;
    };

    // One level of the chain: 0 is the item, each ancestor one more.
    struct Privilege {
        ustring acl; // empty: the level has only Unix ownership and mode
        ustring path;
        UnixPerm unix_perm;
        int32_t level = 0;
        bool is_dir = false;

        bool operator<(const Privilege& other) const { return level < other.level; }
    };

    struct UserInfo {
        uint32_t uid = 0;
        std::set<uint32_t> group_set;
    };

    enum PRIVILEGE_SET { PRIV_NA = 0, PRIV_RO = 1, PRIV_RW = 2 };

    void AddPrivilege(const Privilege& priv);
    // Adds ace to the ACL text of the first level at path that has one.
    void AddACE(const ustring& path, const ACLRule::Entry& ace);
    // Replaces the chain's level `level` by level_entry, whose level must be the same.
    void UpdateLevelInfo(int level, const Privilege& level_entry);

    bool IsUnixMode(int level) const;
    // Whether the user holds every bit of check_perm on the item at level_from.
    bool CheckPermission(const UserInfo& user_info, QUIL_ACL_PERM check_perm, int level_from) const;
    // Whether the user may reach the item at level: it and every level above
    // it must be readable (or writable) for him.
    bool IsAccessible(const UserInfo& user_info, int level) const;
    bool IsReadable(const UserInfo& user_info) const;
    bool IsWritable(const UserInfo& user_info) const;
    // The decision a download makes for the item at level 0: no access, read
    // only, or read and write.
    PRIVILEGE_SET GetPrivilege(const UserInfo& user_info) const;

    ustring ToString() const;

    ustring root;
    std::vector<Privilege> priv_list; // sorted by level

private:
    // Logs and answers false for a level outside the chain.
    bool IsValidLevel(int level) const;
};

} // namespace ACL_API
