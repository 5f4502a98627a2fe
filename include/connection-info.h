#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// A server connection as the desktop client, the daemon and the updater pass
// it to each other: plain value records, copied member by member, no locks.

// How the server is reached.
enum ConnectionMode { CM_UNKNOW = 0, CM_IP = 1, CM_DDNS = 2, CM_HOPWIRE = 3 };

// The package version of the server's sync service.
struct VersionInfo {
    int major = 0;
    int minor = 0;
    long build_number = 0;
};

struct ConnectionInfo {
    int c_mode = 0;
    ustring server_name; // as the user gave it: address, host name or relay ID
    ustring server_ip;   // where the server is reached now
    int server_port = 0;
    ustring hopwire_mode; // the kind of path found last
    ustring username;
    ustring password;
    ustring bh_id;   // identifies the server installation
    ustring session; // the server session token
    int protocol_version = 0;
    uint64_t conn_id = 0; // row id in the system database
    ustring computer_name;
    int linked = 0;
    bool use_ssl = true;
    bool ssl_allow_untrust = false;
    ustring ssl_signature; // the accepted certificate's signature
    VersionInfo version_info;
    int status = 0;
    int error = 0;
    uint32_t user_uid = 0;
    uint32_t user_gid = 0;
    bool user_is_admin = false;

    // Every field back to its default but the server version, which stays
    // known across a reset of the connection's state.
    void clear()
    {
        const VersionInfo kept = version_info;
        *this = ConnectionInfo();
        version_info = kept;
    }

    // The same path to a server: how and where it is reached. Account,
    // token, certificate and state are not part of the path.
    bool operator==(const ConnectionInfo& o) const
    {
        return c_mode == o.c_mode && server_ip == o.server_ip && server_port == o.server_port &&
               use_ssl == o.use_ssl;
    }
    bool operator!=(const ConnectionInfo& o) const { return !(*this == o); }
};
