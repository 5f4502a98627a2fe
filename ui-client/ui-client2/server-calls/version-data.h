#pragma once

#include <cstdint>

#include <QString>

// One stored version of a file as the version browser lists it.
struct VersionData {
    int version_idx = 0; // 1 for the newest
    QString hash;
    uint64_t size = 0; // bytes
    QString mac_hash;
    uint64_t mac_size = 0;
    uint32_t mtime = 0;
    uint32_t ctime = 0;
    uint64_t sync_id = 0; // the server's sync id of this version
    uint64_t view_id = 0;
    uint64_t unix_uid = 0;
    uint64_t unix_gid = 0;
    uint64_t unix_mode = 0;
    bool is_executable = false;
    bool is_dir = false;
    bool is_remove = false;
    QString path;
    QString action;
    QString computer_name;
};
