#pragma once

#include <cstdint>
#include <vector>

#include "ustring/ustring.h"

// Access control lists as the server keeps them: one ACL per item, in a text
// form of blank-terminated decimal numbers.
namespace ACL_API {

// Whom an entry names.
enum QUIL_ACL_ID_TYPE : uint32_t {
    QUILSDK_ACL_UNKNOWN = 0,
    QUILSDK_ACL_USER = 1,
    QUILSDK_ACL_OWNER = 2,
    QUILSDK_ACL_GROUP = 4,
    QUILSDK_ACL_GROUP_EVERYONE = 8,
    QUILSDK_ACL_ID_BUILT_IN = 10
};

typedef uint32_t QUIL_ACL_PERM;
enum : QUIL_ACL_PERM {
    QUILSDK_ACL_PERM_EXEC = 1,
    QUILSDK_ACL_PERM_WRITE = 2,
    QUILSDK_ACL_PERM_READ = 4,
    QUILSDK_ACL_PERM_APPEND = 8,
    QUILSDK_ACL_PERM_READ_EXT_ATTR = 16,
    QUILSDK_ACL_PERM_READ_PERMISSION = 32,
    QUILSDK_ACL_PERM_READ_ATTR = 64,
    QUILSDK_ACL_PERM_WRITE_ATTR = 128,
    QUILSDK_ACL_PERM_WRITE_EXT_ATTR = 256,
    QUILSDK_ACL_PERM_DEL = 512,
    QUILSDK_ACL_PERM_DEL_CHILD = 1024,
    QUILSDK_ACL_PERM_WRITE_PERMISSION = 2048,
    QUILSDK_ACL_PERM_GET_OWNER_SHIP = 4096,
    QUILSDK_ACL_PERM_MODIFY = 1023,
    QUILSDK_ACL_PERM_FULL_CONTROL = 8191,
    QUILSDK_MODE_READ = 116,
    QUILSDK_MODE_WRITE = 1418,
    QUILSDK_MODE_OWNER = 6176,
    QUILSDK_SHARE_RO = 117,
    QUILSDK_SHARE_RW = 2047
};

typedef uint32_t QUIL_ACL_INHERIT;
enum : QUIL_ACL_INHERIT {
    QUILSDK_ACL_INHERIT_ONLY = 1,
    QUILSDK_ACL_INHERIT_FILE = 2,
    QUILSDK_ACL_INHERIT_DIR = 4,
    QUILSDK_ACL_INHERIT_NO_PROPOGATE = 8,
    QUILSDK_ACL_INHERIT_ALL = 15
};

class ACLRule {
public:
    struct Entry {
        QUIL_ACL_ID_TYPE type = QUILSDK_ACL_UNKNOWN;
        uint32_t id = 0;
        QUIL_ACL_PERM perm = 0;
        QUIL_ACL_INHERIT inherit = 0;
        bool is_allow = true;
        uint32_t level = 0; // 0: set on this item; larger: inherited

        // Deny entries before allow entries, then field by field.
        bool operator<(const Entry& other) const;
    };

    static constexpr uint32_t kInheritsFromParent = 0x40;
    static constexpr uint32_t kGroupOwned = 0x80;

    ACLRule() = default;

    void clear();
    // Reads the text form. A text the server mangled is not refused: reading
    // stops at the first number that is missing or malformed, and an entry
    // cut short there is dropped. Returns 0.
    int set(const ustring& acl);
    // The text form of the entries set on the item itself; empty when the
    // rule holds no ACL (version < 0).
    ustring get() const;
    ustring toString() const;

    bool hasInheritedACL() const { return (arch_bit & kInheritsFromParent) != 0; }
    bool isGroupOwner() const { return (arch_bit & kGroupOwned) != 0; }

    int getEntryNum() const { return static_cast<int>(entry.size()); }
    // 0, or -1 when index is out of range.
    int getEntry(int index, Entry& out) const;
    void addACE(const Entry& ace);

    int32_t version = -1;
    uint32_t arch_bit = 0;
    std::vector<Entry> entry; // kept sorted
};

} // namespace ACL_API
