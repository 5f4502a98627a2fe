#pragma once

#include <cstdint>
#include <string>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "ustring/ustring.h"

// The records the desktop client keeps in "sys.sqlite", passed by value
// between the system database and the rest of the client (and, for
// GeneralOptions, the updater). Plain values: every field is copied,
// including those that are never stored.

// Which permission data a sync task carries.
enum PERM_MODE { PERM_ALL = 0, PERM_DOMAIN = 1, PERM_EXEC_BIT = 2 };

// One sync task: a server share paired with a local folder.
struct SessionInfo {
    uint64_t session_id = 0; // 0 until the task is stored
    ustring share_name;
    uint64_t view_id = 0;
    uint64_t node_id = 0;
    // Held in memory only: never stored, never read back.
    int enabled = 0;
    int share_version = 0;
    ustring sync_folder; // without trailing separators
    uint64_t conn_id = 0;
    // The record's defaults differ from the columns' (both 0): a row read
    // back always carries the stored values.
    PERM_MODE perm_mode = PERM_EXEC_BIT;
    bool is_read_only = false;
    bool is_daemon_enable = true;

    void setEnabled() { is_daemon_enable = true; }
    void setDisabled() { is_daemon_enable = false; }
    bool isEnabled() const { return is_daemon_enable; }
    bool isReadOnly() const { return is_read_only; }
    void setReadOnly() { is_read_only = true; }
    void setReadWrite() { is_read_only = false; }
};

// One server connection as stored.
struct ConnectionEntry {
    ConnectionInfo connection_info;
    ProxyInfo proxy_info;
    TunnelInfo tunnel_info;
};

// Which sync task a local path belongs to.
struct PathInfo {
    ConnectionEntry connection_entry;
    uint64_t view_id = 0;
    ustring relative_path; // inside the sync folder, beginning with "/"
};

struct GeneralOptions {
    bool enable_desktop_notification = true;
    bool enable_iconoverlay = true;
    bool enable_filtered_iconoverlay = true;
    bool enable_startup = true;
    bool use_bw_icon = false;
    bool show_tutorial = true;
    int sync_mode = 0; // non-zero: existing tasks are added in sync mode, not merge mode
    ustring open_folder;
};

// One share of a server as the server last reported it. Whoever fills a
// view sets every field; the zeros only keep a copy of a half-filled view
// defined.
struct ServerView {
    enum Privilege { PRIV_NA = 0, PRIV_RO = 1, PRIV_RW = 2 };

    uint64_t view_id = 0;
    uint64_t node_id = 0;
    uint64_t conn_id = 0;
    std::string name;
    Privilege privilege = PRIV_NA;
    int version = 0;
    bool share_priv_disabled = false;
    bool is_encryption = false;
    bool is_mounted = false;
};
