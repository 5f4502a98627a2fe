#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "include/file-action.h"
#include "include/mutex.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-statement.h"
#include "ustring/ustring.h"

// "history.sqlite", the sync log: one entry per item uploaded, downloaded,
// removed or renamed, keeping the newest "rotate_cnt" entries (100000 unless
// the file says otherwise). One object for the process; the tray updater
// appends from its thread while the user-interface thread pages through the
// entries.
//
// Every operation takes the one mutex around its whole use of the
// connection, so an append, its count and its trim are never seen half
// done and destroy() never closes the connection under a statement. While
// the database is closed every operation but initialize() and destroy()
// logs INFO and returns -1.
class HistoryDB {
public:
    struct Entry {
        ustring name;        // the item's file name (for a rename, the new one)
        ustring sync_folder; // the name of the task's sync folder
        ustring path;        // the item's full local path
        ustring opt;         // for a rename the full local path of the new name
        uint64_t session_id = 0;
        uint32_t update_time = 0; // seconds since the epoch
        DriftvaleClient::FileAction action = DriftvaleClient::FA_NONE;
        bool is_dir = false;
    };

    // What dumpEntries() and entryCount() select. By default: every session
    // and action, one entry per path, at most 5 from the first.
    struct Filter {
        bool all_session = true;
        bool all_action = true;
        bool is_end_date_valid = false;
        bool is_begin_date_valid = false;
        bool is_distinct = true; // one entry per path, its newest
        bool only_file = false;
        uint64_t session_id = 0;
        // Text the name must contain, ASCII case ignored; empty for none.
        ustring key_word;
        // An entry matches when its action holds every bit of this one.
        DriftvaleClient::FileAction action = DriftvaleClient::FA_NONE;
        time_t begin_date = 0;
        time_t end_date = 0;
        uint32_t start = 0;
        uint32_t limit = 5;

        void setSession(uint64_t id)
        {
            all_session = false;
            session_id = id;
        }
        void setBeginDate(time_t t)
        {
            is_begin_date_valid = true;
            begin_date = t;
        }
        void setEndDate(time_t t)
        {
            is_end_date_valid = true;
            end_date = t;
        }
        void setAction(DriftvaleClient::FileAction a)
        {
            all_action = false;
            action = a;
        }
    };

    static HistoryDB& getInstance();
    HistoryDB(const HistoryDB&) = delete;
    HistoryDB& operator=(const HistoryDB&) = delete;

    // Opens the file (its folder must exist), creating the schema when
    // missing; 0 also when already open.
    int initialize(const ustring& path);
    void destroy();

    // Appends one entry, counts it in "update_cnt" and drops the oldest
    // entries beyond "rotate_cnt", all in one transaction.
    int updateEntry(const Entry& entry);
    // The same for each of entries, in order, in one transaction: all or
    // none of them. An empty list writes nothing and returns 0.
    int updateEntries(const std::vector<Entry>& entries);
    // Every entry goes; "update_cnt" stays.
    int clearEntries();
    // Newest first by update_time, after skipping filter.start matches, at
    // most filter.limit of them; entries is replaced only on success.
    int dumpEntries(const Filter& filter, std::list<Entry>& entries);
    // The number of matching entries (of paths, when distinct), or -1;
    // start and limit do not apply.
    int entryCount(const Filter& filter);

    // The operations' own mutex, for a caller that needs several of them to
    // see one state. No operation may be called while it is held.
    void lock() ACQUIRE(m_mutex) { m_mutex.Lock(); }
    void unlock() RELEASE(m_mutex) { m_mutex.Unlock(); }

private:
    // The statements of an append, prepared once per open database.
    struct AppendStatements;

    HistoryDB();
    ~HistoryDB();
    // Whether the database is open, logging when not.
    bool isOpen(const char* closed_line) const REQUIRES(m_mutex);
    // Reads rotate_cnt, failing where an OFFSET of it would.
    int readLimit(int64_t& limit) REQUIRES(m_mutex);
    // Deletes the oldest entries beyond the limit; entries is the count
    // before and after.
    int trim(int64_t& entries, int64_t limit) REQUIRES(m_mutex);

    ustring m_db_path;
    Mutex m_mutex;
    SqliteConnection m_db GUARDED_BY(m_mutex);
    std::unique_ptr<AppendStatements> m_append GUARDED_BY(m_mutex);
    // The number of entries and rotate_cnt as of m_data_version; the count
    // is -1 when unknown. Another connection's commit changes the data
    // version, and both are then read again.
    int64_t m_entries GUARDED_BY(m_mutex) = -1;
    int64_t m_limit GUARDED_BY(m_mutex) = 0;
    int64_t m_data_version GUARDED_BY(m_mutex) = -1;
};
