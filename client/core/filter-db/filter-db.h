#pragma once

#include <cstdint>

#include "client/core/filter-db/selective-sync-info.h"
#include "include/mutex.h"
#include "lib/sqlite/sqlite-connection.h"
#include "ustring/ustring.h"

// "filter.sqlite": for every session, the selective-sync rules in force when
// its filter was last applied, one row per rule. The daemon uses the
// process-wide object; the desktop client may create its own, which opens
// the file through its own connection.
//
// Every operation but initialize() and destroy() returns 0 or -1, and -1
// also while no database is open. One mutex serialises the operations of all
// threads; other processes are waited for up to five minutes.
class FilterDB {
public:
    // The filter_type column.
    enum FilterType {
        FILTER_TYPE_PREFIX = -1,
        FILTER_TYPE_SUFFIX = -2,
        FILTER_TYPE_GLOB = -3,
        FILTER_TYPE_COMMON_PREFIX = -4,
        // Written to white_list_table only; a row of filter_table with this
        // type is read as the suffix "." + text.
        FILTER_TYPE_EXT = -12,
        FILTER_TYPE_PATH = -13,
        FILTER_TYPE_NAME = -14,
        FILTER_TYPE_FILE_SIZE = -15
    };

    static FilterDB& getInstance();

    FilterDB();
    ~FilterDB();
    FilterDB(const FilterDB&) = delete;
    FilterDB& operator=(const FilterDB&) = delete;

    // Opens or creates the database and its tables; 0 also when one is open
    // already (which is kept), -1 on failure.
    int initialize(const ustring& path);
    // Closes the database; 0.
    int destroy();

    int setConfigItem(const ustring& key, const ustring& value);
    // Adds the session's rows for info, all or none. A rule already stored
    // for the session under the same type is left as it is.
    int setSelectiveSyncInfo(uint64_t sess_id, const SelectiveSyncInfo& info);
    // Adds the session's stored rules to info. On failure the rules read
    // before it stay in info.
    int getSelectiveSyncInfo(uint64_t sess_id, SelectiveSyncInfo& info);
    // Deletes all of the session's rules, or none of them.
    int removeSelectiveSyncInfo(uint64_t sess_id);
    // Replaces the session's rules by those of info in one transaction: on
    // failure the old rules stay as they were.
    int replaceSelectiveSyncInfo(uint64_t sess_id, const SelectiveSyncInfo& info);
    // Inserts one rule into "white_list_table", "filter_table" or
    // "filter_range_table"; any other table name is refused.
    int setFilterInfo(const ustring& table, uint64_t sess_id, int type, const FilterInfo& rule);

private:
    // The open connection, or null after logging why.
    sqlite3* openConnection() const REQUIRES(m_db_mutex);

    ustring m_filter_db_path;
    Mutex m_db_mutex;
    SqliteConnection m_db GUARDED_BY(m_db_mutex);
};
