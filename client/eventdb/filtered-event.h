#pragma once

#include <cstdint>

#include "client/event/event.h"
#include "ustring/ustring.h"

// A change held back by a filter or an access right, kept until the filter
// lets the path through and the change becomes an event again. Server changes
// live in server_filter_table, local ones in local_filter_table.
struct FilteredEvent {
    enum FilterType {
        FILTERED_ALL = 0, // as a query argument: every type
        FILTERED_ACL = 1,
        FILTERED_SELECTIVE_SYNC = 2,
    };

    bool is_server = false;
    bool is_exist = false;
    FilterType filter_type = FILTERED_ACL;
    uint64_t sync_id = 0;
    uint64_t max_sync_id = 0;
    ustring path;
    ustring name;
    int32_t file_type = 0; // 0 file, 1 directory
    uint64_t file_size = 0;
    ustring file_hash;
    uint32_t m_time = 0;
    ustring mac_hash;
    uint64_t inode = 0;
    uint32_t exec_bit = 0;
    Event::PrivilegeAttr privilege;

    bool IsFile() const { return file_type == 0; }
    bool IsDir() const { return file_type == 1; }
};
