#pragma once

#include <cstdint>

#include "filter/dv-filter.h"
#include "include/mutex.h"
#include "ustring/ustring.h"

// A black list that threads may test while another thread reloads or edits
// it: every operation that reads or changes the rules holds the list's mutex
// for its whole duration, so a test sees either the old or the new rules.
//
// The mutex is not recursive. Between GetFilter and ReturnFilter the calling
// thread holds it and may use only the edit operations (InsertFilter,
// RemoveFilter, StringSetValueExist), which take no lock themselves.
class BlackList2 {
public:
    enum FilterKey {
        FILTER_KEY_CHAR = 0,
        FILTER_KEY_PREFIX = 1,
        FILTER_KEY_SUFFIX = 2,
        FILTER_KEY_NAME = 3,
        FILTER_KEY_EXT = 4,
        FILTER_KEY_GLOB = 5,
        FILTER_KEY_PATH = 6,
        FILTER_KEY_NAME_LEN = 7,
        FILTER_KEY_PATH_LEN = 8,
        FILTER_KEY_FILE_SIZE = 9,
    };

    BlackList2();
    BlackList2(const BlackList2& other);
    ~BlackList2();
    // Holds both lists' mutexes while copying, taken in an order that cannot
    // deadlock against a copy the other way round.
    BlackList2& operator=(const BlackList2& other);

    // The system filter of the process, created empty on first use.
    static BlackList2& getInstance();

    // Replaces the rules by the file's; 0, or -1 with the list left blocking
    // nothing until the next successful Load or a Clear.
    int Load(const ustring& path);
    // Replaces the file atomically; 0 or -1 (the old file is then untouched).
    int Write(const ustring& path);
    // An empty list, ready for inserts.
    void Clear();
    // Empties the list; the sets keep no slots, so Clear it before inserting.
    void Destroy();

    // Locks the list and hands out its rules for reading or editing;
    // ReturnFilter on the same thread releases it.
    Filter* GetFilter() ACQUIRE(mutex);
    void ReturnFilter() RELEASE(mutex);

    // GetFilter for the life of a scope.
    class SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(BlackList2& list) ACQUIRE(list.mutex) : m_list(list), m_filter(list.GetFilter()) {}
        ~Hold() RELEASE() { m_list.ReturnFilter(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Filter* operator->() const { return m_filter; }
        Filter& operator*() const { return *m_filter; }

    private:
        BlackList2& m_list;
        Filter* m_filter;
    };

    // 0 or a FILTER_ code (path relative to the sync folder, beginning with "/").
    int TestFilePath(const ustring& path);
    int TestDirectoryPath(const ustring& path);
    // 0 or FILTER_FILE_FILE_SIZE.
    int TestFileSize(uint64_t size);
    // 0 or FILTER_COMMON_PATH_LEN.
    int TestFullPathSize(uint64_t length);

    // Unlocked reads, so not checked: for a thread that holds the list
    // through GetFilter or knows that no reload runs.
    int GetMajorVersion() const NO_THREAD_SAFETY_ANALYSIS { return filter.version.major; }
    int GetMinorVersion() const NO_THREAD_SAFETY_ANALYSIS { return filter.version.minor; }

    // Edit operations on a section of a filter held through GetFilter. Each
    // returns 0, or -1 for a key the section does not take, for empty text
    // in a set (the written file could not be read back) and when out of
    // memory. A text already in the set, ignoring ASCII case, is not added
    // again; removal compares byte for byte and succeeds whether or not the
    // text was there.
    static int InsertFilter(VersionSection* section, int major, int minor);
    static int InsertFilter(CommonSection* section, FilterKey key, uint64_t number);
    static int InsertFilter(CommonSection* section, FilterKey key, const ustring& text);
    static int InsertFilter(FileSection* section, FilterKey key, uint64_t number);
    static int InsertFilter(FileSection* section, FilterKey key, const ustring& text);
    static int InsertFilter(DirectorySection* section, FilterKey key, const ustring& text);
    static int RemoveFilter(CommonSection* section, FilterKey key, const ustring& text);
    static int RemoveFilter(FileSection* section, FilterKey key, const ustring& text);

    // True when the set has slots and an item equal to text ignoring ASCII case.
    static bool StringSetValueExist(const value_type_string_set& set, const ustring& text);

private:
    void Reset() REQUIRES(mutex);

    Filter filter GUARDED_BY(mutex);
    mutable Mutex mutex;
};
