/*
 * Holds a change as a value with public fields: a type number says what happened, and the bits of
 * one mode word say to what and how. The query methods test those bits and the setters change them
 * without touching another field. Server or local and directory or file are each one bit, so a
 * default event counts as a local file event of type EV_EMPTY. There is no locking here, so an
 * event shared between threads needs protection from outside.
 */
#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// One change of one path of one sync session, seen on the local disk or pulled
// from the server. A plain value: copies are deep and independent, and the
// session is named by its id only.
class Event {
public:
    // The fixed 32-bit base lets a variable of this type hold a number outside the named ones,
    // such as one read from a stored row, without undefined behaviour. The values also index the
    // name table used for log lines.
    enum Type : int32_t { EV_EMPTY = 0, EV_CREATE = 1, EV_REMOVE = 2, EV_MODIFY = 3, EV_RENAME = 4 };

    // Each flag is its own power of two, so flags combine freely in m_mode: F_DIR with F_SERVER is
    // 3. The next free bit is 2048.
    enum : uint32_t {
        F_DIR = 1,
        F_SERVER = 2,
        F_EXPAND = 4,
        F_RESCAN = 8,
        F_MERGE = 16,
        F_EXCEP = 32,
        F_LOCAL_SUBDIR_RESCAN = 64,
        F_SERVER_SUBDIR_RESCAN = 128,
        F_LOCAL_SUBDIR_RESCAN_STAT = 256,
        F_SERVER_SUBDIR_RESCAN_STAT = 512,
        F_CONFLICT = 1024,
    };

    // A sync id that outranks nothing: a forced download gives way to any
    // real server change of its path.
    static constexpr uint64_t kForcedSyncId = 0x7FFFFFFFFFFFFFFFULL;

    struct PrivilegeAttr {
        struct UnixMode {
            uint32_t uid = 0;
            uint32_t gid = 0;
            uint32_t mode = 0;
            void clear();
        };
        struct QuilACL {
            ustring quil_acl;
            ustring quil_acl_hash;
            void clear();
        };
        struct SharePrivilege {
            int32_t share_priv_disabled = 0;
            ustring share_priv_deny_list;
            ustring share_priv_ro_list;
            ustring share_priv_rw_list;
            ustring share_priv_hash;
            void clear();
        };

        UnixMode unix_mode;
        QuilACL quil_acl;
        SharePrivilege share_priv;
        void clear();
    };

    Event() = default;
    void clear();
    void swap(Event& other);

    // The exact opposite of isLocalEvent, since both read the same bit; an event is never both or
    // neither.
    bool isServerEvent() const { return (m_mode & F_SERVER) != 0; }
    bool isLocalEvent() const { return (m_mode & F_SERVER) == 0; }
    bool isDir() const { return (m_mode & F_DIR) != 0; }
    bool isFile() const { return (m_mode & F_DIR) == 0; }
    bool isExpand() const { return (m_mode & F_EXPAND) != 0; }
    bool isRescan() const { return (m_mode & F_RESCAN) != 0; }
    bool isMerge() const { return (m_mode & F_MERGE) != 0; }
    bool isConflict() const { return (m_mode & F_CONFLICT) != 0; }
    // Tests the plain bit only: with just F_LOCAL_SUBDIR_RESCAN_STAT set this is false, while
    // isSubDirRescan is true.
    bool isLocalSubDirRescan() const { return (m_mode & F_LOCAL_SUBDIR_RESCAN) != 0; }
    bool isServerSubDirRescan() const { return (m_mode & F_SERVER_SUBDIR_RESCAN) != 0; }
    bool isLocalSubDirRescanWithStat() const { return (m_mode & F_LOCAL_SUBDIR_RESCAN_STAT) != 0; }
    bool isServerSubDirRescanWithStat() const { return (m_mode & F_SERVER_SUBDIR_RESCAN_STAT) != 0; }
    // True when at least one of the four bits is set, a mask of 960. F_RESCAN alone, which is 8,
    // does not count.
    bool isSubDirRescan() const
    {
        return (m_mode & (F_LOCAL_SUBDIR_RESCAN | F_SERVER_SUBDIR_RESCAN | F_LOCAL_SUBDIR_RESCAN_STAT |
                          F_SERVER_SUBDIR_RESCAN_STAT)) != 0;
    }

    void setServerEvent() { m_mode |= F_SERVER; }
    // Clears the one bit and keeps the rest: mode 3, a server directory, becomes 1, a local
    // directory.
    void setLocalEvent() { m_mode &= ~static_cast<uint32_t>(F_SERVER); }
    void setDir() { m_mode |= F_DIR; }
    void setFile() { m_mode &= ~static_cast<uint32_t>(F_DIR); }
    // This setter and the ones after it only add a bit and have no counterpart that removes it;
    // clear() drops the bits together with the rest of the event.
    void setExpand() { m_mode |= F_EXPAND; }
    void setRescan() { m_mode |= F_RESCAN; }
    void setMerge() { m_mode |= F_MERGE; }
    void setConflict() { m_mode |= F_CONFLICT; }
    void setLocalSubDirRescan() { m_mode |= F_LOCAL_SUBDIR_RESCAN; }
    void setServerSubDirRescan() { m_mode |= F_SERVER_SUBDIR_RESCAN; }
    void setLocalSubDirRescanWithStat() { m_mode |= F_LOCAL_SUBDIR_RESCAN_STAT; }
    void setServerSubDirRescanWithStat() { m_mode |= F_SERVER_SUBDIR_RESCAN_STAT; }

    // The one-line form used in log lines.
    ustring toString() const;

    Type m_type = EV_EMPTY;
    uint32_t m_mode = 0;
    uint64_t m_sync_id = 0;
    uint64_t m_max_id = 0;
    uint64_t m_data_size = 0;
    uint32_t m_time = 0;
    ustring m_data_hash;
    ustring m_path;
    // For EV_RENAME this is the new path and m_path the old one.
    ustring m_opt;
    ustring m_mac_attr_hash;
    uint64_t m_mac_attr_size = 0;
    uint64_t m_sess_id = 0;
    uint32_t m_exec_bit = 0;
    PrivilegeAttr m_privilege;
};

bool operator==(const Event::PrivilegeAttr& a, const Event::PrivilegeAttr& b);
bool operator!=(const Event::PrivilegeAttr& a, const Event::PrivilegeAttr& b);
bool operator==(const Event& a, const Event& b);
bool operator!=(const Event& a, const Event& b);
