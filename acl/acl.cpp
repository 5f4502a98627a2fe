/*
 * Decides what a user may do with an item from a chain of levels, the item first and its ancestors
 * after it. CheckPermission() is the core: a level without ACL text answers from its mode bits,
 * otherwise the matching entries are gathered into an allow and a deny mask, and
 * CheckInheritedPermission() climbs the chain for bits that neither mask holds. IsAccessible()
 * repeats the check for every level above, and GetPrivilege() reduces the results to one value.
 * Levels serve as indexes into priv_list, so the chain must hold levels 0, 1, 2 and so on without
 * gaps or duplicates; AddPrivilege() only sorts.
 */
#include "acl/acl.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "lib/log/logger.h"

namespace ACL_API {

namespace {

const char* const kComp = "acl_debug";

// Files need read access; folders need to be listed too.
constexpr QUIL_ACL_PERM kFolderRead = QUILSDK_SHARE_RO;
// 116 is 4 + 16 + 32 + 64, the read bits; the folder's 117 adds execute. A mode digit of 4 is
// therefore enough for a file, while a folder needs 5.
constexpr QUIL_ACL_PERM kFileRead = QUILSDK_MODE_READ;
// The sum is 394, and QUILSDK_MODE_WRITE (1418) contains all of it plus delete child (1024), so a
// mode digit with the 2 set passes a check for these bits.
constexpr QUIL_ACL_PERM kWriteBits = QUILSDK_ACL_PERM_WRITE | QUILSDK_ACL_PERM_APPEND |
                                     QUILSDK_ACL_PERM_WRITE_ATTR | QUILSDK_ACL_PERM_WRITE_EXT_ATTR;
constexpr uint32_t kEveryoneId = 4294967295u;

enum class Role { Owner, Group, Others };

// The mode has one hexadecimal digit per class, hence shifts of 4 and not 3. For 0x754 and
// Role::Group the digit is 5, which gives 116 | 1 = 117.
QUIL_ACL_PERM ModeToPerm(uint32_t mode, Role role)
{
    const unsigned shift = role == Role::Owner ? 8 : role == Role::Group ? 4 : 0;
    const uint32_t digit = (mode >> shift) & 0x7;
    QUIL_ACL_PERM perm = 0;
    if (digit & 4)
        perm |= QUILSDK_MODE_READ;
    if (digit & 2)
        perm |= QUILSDK_MODE_WRITE;
    if (digit & 1)
        perm |= QUILSDK_ACL_PERM_EXEC;
    return perm;
}

bool InGroups(const ACL::UserInfo& user, uint32_t gid)
{
    return user.group_set.count(gid) != 0;
}

bool EntryApplies(const ACLRule::Entry& e, const ACL::UserInfo& user, bool im_owner)
{
    switch (e.type) {
    // The caller works im_owner out from the item being checked, so an owner entry found on an
    // ancestor still refers to the item's owner, not the ancestor's.
    case QUILSDK_ACL_OWNER:
        return im_owner;
    case QUILSDK_ACL_USER:
        return e.id == user.uid;
    case QUILSDK_ACL_GROUP:
        return InGroups(user, e.id);
    case QUILSDK_ACL_GROUP_EVERYONE:
        return true;
    // Built-in, unknown and unnamed types match nobody, so such an entry neither allows nor
    // denies.
    default:
        return false;
    }
}

// The ACL a level without one stands for: its owner, group and others as
// entries inherited by files and folders.
ACLRule UnixModeRule(const ACL::Privilege& p)
{
    // arch_bit stays 0, so hasInheritedACL() is false and the climb ends at a level that has only
    // a mode.
    ACLRule rule;
    rule.version = 1;
    const struct {
        Role role;
        QUIL_ACL_ID_TYPE type;
        uint32_t id;
    } classes[] = {{Role::Owner, QUILSDK_ACL_USER, p.unix_perm.uid},
                   {Role::Group, QUILSDK_ACL_GROUP, p.unix_perm.gid},
                   {Role::Others, QUILSDK_ACL_GROUP_EVERYONE, kEveryoneId}};
    for (const auto& c : classes) {
        const QUIL_ACL_PERM perm = ModeToPerm(p.unix_perm.unix_mode, c.role);
        // A digit of 0 yields no entry rather than a deny: it leaves the bits undecided.
        if (perm == 0)
            continue;
        ACLRule::Entry e;
        e.type = c.type;
        e.id = c.id;
        e.perm = perm;
        e.inherit = QUILSDK_ACL_INHERIT_FILE | QUILSDK_ACL_INHERIT_DIR;
        e.is_allow = true;
        rule.addACE(e);
    }
    return rule;
}

// Climbs the ancestors of the item at level_from for the bits its own ACL
// left undecided; a bit decided lower down is never changed higher up.
bool CheckInheritedPermission(const std::vector<ACL::Privilege>& chain, const ACL::UserInfo& user,
                              QUIL_ACL_PERM check_perm, QUIL_ACL_PERM allow, QUIL_ACL_PERM deny,
                              size_t level_from, bool im_owner)
{
    // The kind of the item where the check began selects the flag; the ancestors are not asked for
    // theirs.
    const QUIL_ACL_INHERIT wanted_inherit =
        chain[level_from].is_dir ? QUILSDK_ACL_INHERIT_DIR : QUILSDK_ACL_INHERIT_FILE;
    for (size_t lv = level_from + 1; lv < chain.size(); ++lv) {
        // Fixed once per level, so entries of one level do not hide each other's bits. When 6 is
        // checked and the item allowed 2, undecided is 4: a parent denying 6 adds only 4 to deny,
        // and the 2 stays allowed.
        const QUIL_ACL_PERM undecided = check_perm & ~(allow | deny);
        if (undecided == 0)
            break;
        ACLRule rule;
        if (chain[lv].acl.empty())
            rule = UnixModeRule(chain[lv]);
        else
            rule.set(chain[lv].acl);
        for (const ACLRule::Entry& e : rule.entry) {
            // Inherit-only entries are not skipped here as they are in CheckPermission(), because
            // they are meant for the children, which is the side this climb comes from.
            if (!(e.inherit & wanted_inherit))
                continue;
            // A no-propagate entry reaches direct children only, so it counts just at the level
            // right above the item.
            if (lv > level_from + 1 && (e.inherit & QUILSDK_ACL_INHERIT_NO_PROPOGATE))
                continue;
            if (!EntryApplies(e, user, im_owner))
                continue;
            (e.is_allow ? allow : deny) |= e.perm & undecided;
        }
        // Tested after the level's own entries have counted: a level that does not inherit still
        // passes its entries down, but nothing from above it.
        if (!rule.hasInheritedACL())
            break;
    }
    // Bits that no level decided are missing from allow, so they refuse the request.
    return (allow & check_perm) == check_perm && (deny & check_perm) == 0;
}

} // namespace

void ACL::AddPrivilege(const Privilege& priv)
{
    priv_list.push_back(priv);
    std::stable_sort(priv_list.begin(), priv_list.end());
}

void ACL::AddACE(const ustring& path, const ACLRule::Entry& ace)
{
    for (Privilege& p : priv_list) {
        if (p.path != path || p.acl.empty())
            continue;
        ACLRule rule;
        rule.set(p.acl);
        rule.addACE(ace);
        // get() writes level 0 entries only, so the new text carries no inherited ones, and an ace
        // with another level is not stored.
        p.acl = rule.get();
        return;
    }
}

void ACL::UpdateLevelInfo(int level, const Privilege& level_entry)
{
    // The entry is replaced in place without sorting, so a different level would break the order
    // that indexing by level depends on.
    if (level_entry.level != level) {
        LOG_ERROR(kComp, "Invalid arg");
        return;
    }
    for (Privilege& p : priv_list) {
        if (p.level == level) {
            p = level_entry;
            return;
        }
    }
    LOG_INFO(kComp, "No acl entry");
}

bool ACL::IsUnixMode(int level) const
{
    if (!IsValidLevel(level))
        return false;
    return priv_list[static_cast<size_t>(level)].acl.empty();
}

bool ACL::CheckPermission(const UserInfo& user_info, QUIL_ACL_PERM check_perm, int level_from) const
{
    if (!IsValidLevel(level_from))
        return false;
    const size_t index = static_cast<size_t>(level_from);
    const Privilege& p = priv_list[index];
    if (p.acl.empty()) {
        // Exactly one class applies, the first that matches. With mode 0x077 the owner is refused
        // even if he is also in the group.
        const Role role = p.unix_perm.uid == user_info.uid       ? Role::Owner
                          : InGroups(user_info, p.unix_perm.gid) ? Role::Group
                                                                 : Role::Others;
        return (ModeToPerm(p.unix_perm.unix_mode, role) & check_perm) == check_perm;
    }

    ACLRule rule;
    rule.set(p.acl);
    // With the group-owned bit set, every member of the owning group counts as the owner, and the
    // uid is not looked at.
    const bool im_owner =
        rule.isGroupOwner() ? InGroups(user_info, p.unix_perm.gid) : p.unix_perm.uid == user_info.uid;
    QUIL_ACL_PERM allow = 0;
    QUIL_ACL_PERM deny = 0;
    for (const ACLRule::Entry& e : rule.entry) {
        // Such an entry is for the item's children and says nothing about the item itself.
        if (e.inherit & QUILSDK_ACL_INHERIT_ONLY)
            continue;
        if (EntryApplies(e, user_info, im_owner))
            (e.is_allow ? allow : deny) |= e.perm;
    }
    // 6176 is 4096 + 2048 + 32: the owner may take ownership and change and read the permissions
    // without an entry saying so. A deny entry for one of these bits still wins, as deny is tested
    // next.
    if (im_owner)
        allow |= QUILSDK_MODE_OWNER;
    // One denied bit refuses the whole request, whatever the allow entries or the ancestors say,
    // so this must come before the climb.
    if (deny & check_perm)
        return false;
    if (rule.hasInheritedACL() && (check_perm & ~(allow | deny)) != 0)
        return CheckInheritedPermission(priv_list, user_info, check_perm, allow, deny, index, im_owner);
    return (allow & check_perm) == check_perm;
}

bool ACL::IsAccessible(const UserInfo& user_info, int level) const
{
    if (!IsValidLevel(level))
        return false;
    const bool is_dir = priv_list[static_cast<size_t>(level)].is_dir;
    if (!CheckPermission(user_info, is_dir ? kFolderRead : kFileRead, level) &&
        !CheckPermission(user_info, kWriteBits, level)) {
        LOG_INFO(kComp, "Access deny: level = %d, is_dir = %d", level, is_dir ? 1 : 0);
        return false;
    }
    // Everything above the item is checked as a folder, and one closed folder is enough to refuse.
    // Each of these checks may climb the chain again for its own inherited entries.
    for (int lv = level + 1; lv < static_cast<int>(priv_list.size()); ++lv) {
        if (!CheckPermission(user_info, kFolderRead, lv) && !CheckPermission(user_info, kWriteBits, lv)) {
            LOG_INFO(kComp, "Access deny: level = %d", lv);
            return false;
        }
    }
    return true;
}

bool ACL::IsReadable(const UserInfo& user_info) const
{
    if (priv_list.empty())
        return false;
    return CheckPermission(user_info, priv_list.front().is_dir ? kFolderRead : kFileRead, 0);
}

bool ACL::IsWritable(const UserInfo& user_info) const
{
    if (priv_list.empty())
        return false;
    return CheckPermission(user_info, kWriteBits, 0);
}

ACL::PRIVILEGE_SET ACL::GetPrivilege(const UserInfo& user_info) const
{
    // Reachability comes first: an item that is readable itself but lies below a closed folder is
    // PRIV_NA.
    if (!IsAccessible(user_info, 0))
        return PRIV_NA;
    if (IsWritable(user_info))
        return PRIV_RW;
    return IsReadable(user_info) ? PRIV_RO : PRIV_NA;
}

ustring ACL::ToString() const
{
    std::string out = "{";
    // Holds only the three numbers and their labels, 63 characters at most; the path and the ACL
    // text have no fixed length and are appended directly.
    char buf[96];
    for (const Privilege& p : priv_list) {
        out += "{\"Level\":" + std::to_string(p.level);
        out += ", \"Path\":" + p.path.str();
        out += ", \"Type\":";
        out += p.is_dir ? "Dir" : "File";
        out += ", \"ACL\":" + p.acl.str();
        std::snprintf(buf, sizeof(buf), ", \"UID\":%u, \"GID\":%u, \"Unix Mode\":0x%x}, ", p.unix_perm.uid,
                      p.unix_perm.gid, p.unix_perm.unix_mode);
        out += buf;
    }
    out += '}';
    return ustring(out);
}

bool ACL::IsValidLevel(int level) const
{
    if (level >= 0 && static_cast<size_t>(level) < priv_list.size())
        return true;
    LOG_ERROR(kComp, "Invalid argument: level_from = %d, acl chain size = %d", level,
              static_cast<int>(priv_list.size()));
    return false;
}

} // namespace ACL_API
